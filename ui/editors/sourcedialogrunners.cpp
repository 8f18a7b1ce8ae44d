// The FTP dialogs and the source pickers behind the main program's dialog runners.
#include "dialogrunners.h"
#include "editorrunners.h"
#include "frmeditpath.h"
#include "frmfilesearch.h"
#include "frmftpbrowser.h"
#include "frmftpconnection.h"
#include "frmftpproxy.h"
#include "frmnetworkconnection.h"
#include "frmplugininfo.h"
#include "frmregistry.h"

#include "foundation/zevftpdefs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

namespace {

QWidget* Owner()
{
    return QApplication::activeWindow();
}

} // namespace

void InstallSourceDialogs()
{
    TZEVBDialogRunners& runners = DialogRunners();
    runners.FTPAdvanced = [](TZEVFTPConnectionParams* params, bool locked) {
        TfrmFTPProxy dialog(Owner());
        dialog.Locked = locked;
        return dialog.Execute(params);
    };
    runners.FTPTest = [](TZEVFTPConnectionParams* params, const QString& folder) {
        RunFTPTest(params, folder, Owner());
    };
    runners.FTPBrowse = [](TZEVFTPConnectionParams* params, QString& path, bool fileMode) {
        TfrmFTPBrowser browser(Owner());
        const int result = browser.Execute(params, path, fileMode);
        if (result == 1)
            path = browser.Path();
        return result;
    };
    runners.FTPConnection = [](TZEVFTPConnectionParams& params) {
        TfrmFTPConnection dialog(Owner());
        return dialog.Execute(&params);
    };
    runners.FileSearch = [](TBackupSet* profile) {
        TfrmFileSearch dialog(Owner());
        return dialog.Execute(profile);
    };
    runners.PathEditor = [](QString& path) {
        TfrmEditPath dialog(Owner());
        const int result = dialog.Execute(path);
        if (result == 1)
            path = dialog.GetPath();
        return result;
    };
    runners.NetworkConnection = [](const QString& path, bool& login, QByteArray& userName, QByteArray& passwordEnc,
                                   bool& tryCurrent) {
        TfrmNetworkConnection dialog(Owner());
        dialog.SetPath(path);
        dialog.cbNetLogin()->setChecked(login);
        dialog.edtNetUserName()->setText(QString::fromUtf8(userName));
        dialog.edtNetPassword()->setText(DecipherStoredPassword(passwordEnc));
        dialog.cbNetLoginTryCurrent()->setChecked(tryCurrent);
        dialog.cbNetLoginClick();
        const int result = dialog.exec() == QDialog::Accepted ? 1 : 2;
        if (result == 1) {
            login = dialog.cbNetLogin()->isChecked();
            userName = dialog.edtNetUserName()->text().toUtf8();
            passwordEnc = EncipherStoredPassword(dialog.edtNetPassword()->text());
            tryCurrent = dialog.cbNetLoginTryCurrent()->isChecked();
        }
        return result;
    };
    runners.RegistryKeyPicker = [](QString& key) {
        TfrmRegistry dialog(Owner());
        if (!dialog.Execute(key))
            return 2;
        key = dialog.Key();
        return 1;
    };
    runners.PluginAbout = [](TBackupItemPlugin* plugin) {
        TfrmPluginInfo dialog(Owner());
        dialog.Execute(plugin);
    };
}
