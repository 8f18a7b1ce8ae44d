#include "framesyncoptionsfolders.h"

#include "dialogrunners.h"
#include "frmfilteroptions.h"
#include "frmsyncoptions.h"
#include "ftpconnectionbox.h"
#include "propertiespage.h"
#include "ui_framesyncoptionsfolders.h"
#include "zevbeventhandler.h"
#include "zevbglobals.h"
#include "zevdialogqueue.h"

#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "zevplaintext.h"

#include <QFileInfo>

namespace pf = zevb::platform;

namespace {

// The Windows form of a path typed in POSIX form (empty stays empty).
QString Stored(const QLineEdit* edit)
{
    const QString text = edit->text().trimmed();
    return text.isEmpty() ? QString() : pf::WindowsPath(text);
}

QString Shown(const QString& windowsPath)
{
    return windowsPath.isEmpty() ? QString() : pf::NativePath(windowsPath);
}

} // namespace

TframeSyncOptionsFolders::TframeSyncOptionsFolders(QWidget* parent)
    : QWidget(parent), ui(new Ui::TframeSyncOptionsFolders), FFTP(new TZEVFTPConnectionBox(QStringLiteral("FTP")))
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    ui->layFTP->addWidget(FFTP);
    ui->grpLocation->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    ui->memSyncComment->setMaximumHeight(fontMetrics().height() * 5);
    const TZEVBDialogRunners& runners = DialogRunners();
    ui->btnConnection1->setVisible(bool(runners.NetworkConnection));
    ui->btnConnection2->setVisible(bool(runners.NetworkConnection));
    ui->btnPathEditor1->setVisible(bool(runners.PathEditor));
    ui->btnPathEditor2->setVisible(bool(runners.PathEditor));
    connect(ui->rbLocationFolder, &QRadioButton::toggled, this, [this](bool on) { if (on) SetLocation(locFolder); });
    connect(ui->rbLocationZip, &QRadioButton::toggled, this, [this](bool on) { if (on) SetLocation(locZip); });
    connect(ui->rbLocationFTP, &QRadioButton::toggled, this, [this](bool on) { if (on) SetLocation(locFTP); });
    connect(ui->btnBrowseFolder1, &QToolButton::clicked, this, [this] { BrowseFolder(ui->edtFolderPath1); });
    connect(ui->btnBrowseFolder2, &QToolButton::clicked, this, [this] { BrowseFolder(ui->edtFolderPath2); });
    connect(ui->btnBrowseFile, &QToolButton::clicked, this, &TframeSyncOptionsFolders::BrowseFile);
    connect(ui->btnPathEditor1, &QToolButton::clicked, this, [this] { EditPath(ui->edtFolderPath1); });
    connect(ui->btnPathEditor2, &QToolButton::clicked, this, [this] { EditPath(ui->edtFolderPath2); });
    connect(ui->btnConnection1, &QPushButton::clicked, this, [this] {
        if (FItem)
            Connection(FItem->FolderParams(), ui->edtFolderPath1);
    });
    connect(ui->btnConnection2, &QPushButton::clicked, this, [this] {
        if (FItem)
            Connection(FItem->FolderParams2(), ui->edtFolderPath2);
    });
    connect(ui->btnSyncFilters, &QPushButton::clicked, this, &TframeSyncOptionsFolders::FiltersClicked);
    connect(ui->btnSyncOptions, &QPushButton::clicked, this, &TframeSyncOptionsFolders::OptionsClicked);
    connect(ui->btnSyncPreview, &QPushButton::clicked, this, &TframeSyncOptionsFolders::PreviewRequested);
    connect(ui->btnMultipleItems, &QPushButton::clicked, this, &TframeSyncOptionsFolders::MultipleItemsRequested);
    SetProfileButtonsVisible(false);
}

TframeSyncOptionsFolders::~TframeSyncOptionsFolders() = default;

void TframeSyncOptionsFolders::Setup()
{
    ui->rbLocationFolder->setText(ZEVTranslate("Folder"));
    ui->rbLocationZip->setText(ZEVTranslate("Compressed file (ZIP)"));
    ui->rbLocationFTP->setText(ZEVTranslate("FTP Folder"));
    SetLocation(locFolder);
}

void TframeSyncOptionsFolders::SetCommentVisible(bool visible)
{
    ui->lblSyncComment->setVisible(visible);
    ui->memSyncComment->setVisible(visible);
}

void TframeSyncOptionsFolders::SetProfileButtonsVisible(bool visible)
{
    ui->btnSyncPreview->setVisible(visible);
    ui->btnMultipleItems->setVisible(visible);
}

void TframeSyncOptionsFolders::SetLocation(int location)
{
    if (location < locFolder || location > locFTP)
        location = locFolder;
    QRadioButton* button = location == locZip ? ui->rbLocationZip : location == locFTP ? ui->rbLocationFTP
                                                                                        : ui->rbLocationFolder;
    if (!button->isChecked())
        button->setChecked(true);
    ShowStackPage(ui->pcLocation, location);
    ui->pcLocation->setMaximumHeight(ui->pcLocation->currentWidget()->sizeHint().height());
}

int TframeSyncOptionsFolders::Location() const
{
    return ui->rbLocationFTP->isChecked() ? locFTP : ui->rbLocationZip->isChecked() ? locZip : locFolder;
}

void TframeSyncOptionsFolders::Load(TBackupSet* profile, TBackupItem* item)
{
    FProfile = profile;
    FItem = item;
    ui->edtFolderPath1->setText(Shown(item->FolderParams()->GetPath()));
    ui->edtFolderPath2->clear();
    ui->edtFilePath->clear();
    int location = locFolder;
    if (item->SyncParams()->SyncType == syncLocalFTP) {
        location = locFTP;
    } else if (item->FolderParams2()->FileType == ftFile) {
        location = locZip;
        ui->edtFilePath->setText(Shown(item->FolderParams2()->GetPath()));
    } else {
        ui->edtFolderPath2->setText(Shown(item->FolderParams2()->GetPath()));
    }
    TZEVFTPParams* ftp = item->FTPParams();
    FFTP->Load(ftp->GetFTPConnectionParams(), ftp->FTPServerID, ftp->FTPPath,
               zevbmain::WorkSettings ? zevbmain::WorkSettings->FTPServers() : nullptr);
    SetLocation(location);
    ui->chkSyncSubFolders->setChecked(item->FolderParams()->SubFolders);
    ui->memSyncComment->setPlainText(item->GetComment()->Items().join(QLatin1Char('\n')));
}

void TframeSyncOptionsFolders::Store()
{
    if (!FItem)
        return;
    FItem->FolderParams()->SetPath(Stored(ui->edtFolderPath1));
    TZEVSyncParams* sync = FItem->SyncParams();
    switch (Location()) {
    case locFolder:
        sync->SyncType = syncLocalLocal;
        FItem->FolderParams2()->FileType = ftFolder;
        FItem->FolderParams2()->SetPath(Stored(ui->edtFolderPath2));
        break;
    case locZip:
        sync->SyncType = syncLocalLocal;
        FItem->FolderParams2()->FileType = ftFile;
        FItem->FolderParams2()->SetPath(Stored(ui->edtFilePath));
        break;
    default: {
        sync->SyncType = syncLocalFTP;
        TZEVFTPParams* ftp = FItem->FTPParams();
        FFTP->Store(ftp->GetFTPConnectionParams(), ftp->FTPServerID);
        ftp->FTPFileType = ftFolder;
        ftp->FTPPath = FFTP->Folder();
        break;
    }
    }
    FItem->FolderParams()->SubFolders = ui->chkSyncSubFolders->isChecked();
    const QString comment = ui->memSyncComment->toPlainText();
    FItem->GetComment()->SetItems(comment.isEmpty() ? QStringList() : comment.split(QLatin1Char('\n')));
}

bool TframeSyncOptionsFolders::CheckRightFolder(const QString& folder)
{
    const TZEVFolderParams* logon = FItem ? FItem->FolderParams2() : nullptr;
    const int code = CheckDirectory(folder, true, true, true, logon && logon->NetLogin,
                                    logon ? QString::fromUtf8(logon->NetUserName) : QString(),
                                    logon ? logon->GetNetPassword() : QString(), logon && logon->NetLoginTryCurrent);
    if (code == 0)
        return true;
    return ShowMessageBox(ErrorCodeToText(code) + QStringLiteral("\n\n") + ZEVTranslate("Continue?"), mtWarning,
                          mbYes | mbNo) == mrYes;
}

bool TframeSyncOptionsFolders::Validate()
{
    if (ui->edtFolderPath1->text().trimmed().isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please select the left (main) folder."), mtWarning);
        return false;
    }
    switch (Location()) {
    case locFolder:
        if (ui->edtFolderPath2->text().trimmed().isEmpty()) {
            ShowMessageBox(ZEVTranslate("Please select the right (mirror) folder."), mtWarning);
            return false;
        }
        return CheckRightFolder(Stored(ui->edtFolderPath2));
    case locZip: {
        const QString file = ui->edtFilePath->text().trimmed();
        if (file.isEmpty()) {
            ShowMessageBox(ZEVTranslate("Please select the right (mirror) path."), mtWarning);
            return false;
        }
        if (!IsValidFileName(QFileInfo(file).fileName())) {
            ShowMessageBox(ZEVTranslate("Invalid file name."), mtWarning);
            return false;
        }
        return CheckRightFolder(pf::WindowsPath(QFileInfo(file).absolutePath()));
    }
    default: {
        // The port as it is stored: 21 when the field is not a number.
        bool ok = false;
        const int port = FFTP->PortEdit()->text().trimmed().toInt(&ok);
        const QString message = ValidateFtpServerInput(FFTP->HostEdit()->text(), ok ? port : 21,
                                                       FFTP->UserEdit()->text(), FFTP->Folder(), QString(), QString());
        if (!message.isEmpty()) {
            ShowMessageBox(message, mtWarning);
            return false;
        }
        return true;
    }
    }
}

void TframeSyncOptionsFolders::Connection(TZEVFolderParams* params, const QLineEdit* edit)
{
    if (!DialogRunners().NetworkConnection)
        return;
    bool login = params->NetLogin, tryCurrent = params->NetLoginTryCurrent;
    QByteArray user = params->NetUserName, password = params->NetPasswordEnc;
    if (DialogRunners().NetworkConnection(Stored(edit), login, user, password, tryCurrent) == mrOk) {
        params->NetLogin = login;
        params->NetUserName = user;
        params->NetPasswordEnc = password;
        params->NetLoginTryCurrent = tryCurrent;
    }
}

void TframeSyncOptionsFolders::EditPath(QLineEdit* edit)
{
    if (!DialogRunners().PathEditor)
        return;
    QString path = Stored(edit);
    if (DialogRunners().PathEditor(path) == mrOk)
        edit->setText(Shown(path));
}

void TframeSyncOptionsFolders::BrowseFolder(QLineEdit* edit)
{
    const QString folder = ZEVGetExistingDirectory(this, ZEVTranslate("Select Folder"), edit->text());
    if (!folder.isEmpty())
        edit->setText(folder);
}

void TframeSyncOptionsFolders::BrowseFile()
{
    QString file = ZEVGetSaveFileName(this, ZEVTranslate("Compressed file (ZIP)"), ui->edtFilePath->text(),
                                      ZEVTranslate("ZIP files") + QStringLiteral(" (*.zip);;") +
                                          ZEVTranslate("All files") + QStringLiteral(" (*)"));
    if (file.isEmpty())
        return;
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".zip");
    ui->edtFilePath->setText(file);
}

void TframeSyncOptionsFolders::FiltersClicked()
{
    if (!FItem)
        return;
    TBackupFilterOptions* parent =
        FProfile && FProfile->GetBackupItems()->Count() >= 2 ? FProfile->GetFilterOptions() : nullptr;
    bool include = FItem->FolderParams()->IncludeProfileFilters;
    if (TfrmFilterOptions::Run(this, ZEVTranslate("Filter Options") + QStringLiteral(" - ") + pf::ShownText(FItem->GetDescription()),
                               FItem->FolderParams()->GetFilterOptions(), parent, include, false, true) == mrOk)
        FItem->FolderParams()->IncludeProfileFilters = include;
}

void TframeSyncOptionsFolders::OptionsClicked()
{
    if (FItem)
        TfrmSyncOptions::Execute(this, FItem->SyncParams());
}
