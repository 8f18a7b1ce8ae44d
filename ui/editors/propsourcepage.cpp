/*
 * Builds the page where the user picks one source, a local folder or an FTP folder, and moves it
 * between the widgets and the profile. Two radio buttons choose the side, and LocationClick turns
 * to the matching sheet of a stack. LoadProfile reads the item of the form's working copy, while
 * StoreProfile writes to the profile it is handed. Connection and Filters open dialogs through
 * DialogRunners and change the working copy at once on OK, without waiting for StoreProfile. Form
 * must therefore be set before loading or opening these dialogs.
 */
#include "propsourcepage.h"

#include "dialogrunners.h"
#include "frmproperties.h"
#include "ftpconnectionbox.h"
#include "zevbuttonedit.h"

#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

TZEVSourcePage::TZEVSourcePage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Source"), QStringLiteral("tsSource"), 1, parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* location = new QGroupBox(ZEVTranslate("Location"), this);
    auto* locationLayout = new QHBoxLayout(location);
    // Not translated.
    FLocal = new QRadioButton(QStringLiteral("Local/LAN"), location);
    FLocal->setObjectName(QStringLiteral("rbSourceLocal"));
    FFTP = new QRadioButton(QStringLiteral("FTP Server"), location);
    FFTP->setObjectName(QStringLiteral("rbSourceFTP"));
    locationLayout->addWidget(FLocal);
    locationLayout->addWidget(FFTP);
    locationLayout->addStretch(1);
    // The group gives both radio buttons a single buttonClicked signal, which fires on a user's
    // click but not on setChecked.
    auto* group = new QButtonGroup(this);
    group->addButton(FLocal);
    group->addButton(FFTP);
    layout->addWidget(location);

    // The order of addWidget fixes the sheet numbers LocationClick uses: the local sheet is 0, the
    // FTP sheet is 1.
    FPages = new QStackedWidget(this);
    FPages->setObjectName(QStringLiteral("pcSource"));
    auto* local = new QWidget(FPages);
    auto* localForm = new QFormLayout(local);
    FPath = new TZEVDirectoryEdit(local);
    FPath->setObjectName(QStringLiteral("edSourcePath"));
    localForm->addRow(ZEVTranslate("Path:"), FPath);
    FConnection = new QPushButton(ZEVTranslate("Connection..."), local);
    FConnection->setObjectName(QStringLiteral("btnSourceConnection"));
    FSubFolders = new QCheckBox(ZEVTranslate("Subfolders"), local);
    FSubFolders->setObjectName(QStringLiteral("chkSourceSubFolders"));
    FFilters = new QPushButton(ZEVTranslate("Filters"), local);
    FFilters->setObjectName(QStringLiteral("btnSourceFilters"));
    auto* localRow = new QHBoxLayout;
    localRow->addWidget(FSubFolders);
    localRow->addStretch(1);
    localRow->addWidget(FFilters);
    localRow->addWidget(FConnection);
    localForm->addRow(localRow);
    FPages->addWidget(local);

    auto* ftp = new QWidget(FPages);
    auto* ftpLayout = new QVBoxLayout(ftp);
    FFTPBox = new TZEVFTPConnectionBox(QStringLiteral("edSourceFTP"), ftp);
    ftpLayout->addWidget(FFTPBox);
    FFTPSubFolders = new QCheckBox(ZEVTranslate("Subfolders"), ftp);
    FFTPSubFolders->setObjectName(QStringLiteral("chkSourceFTPSubFolders"));
    FFTPFilters = new QPushButton(ZEVTranslate("Filters"), ftp);
    FFTPFilters->setObjectName(QStringLiteral("btnSourceFTPFilters"));
    auto* ftpRow = new QHBoxLayout;
    ftpRow->addWidget(FFTPSubFolders);
    ftpRow->addStretch(1);
    ftpRow->addWidget(FFTPFilters);
    ftpLayout->addLayout(ftpRow);
    ftpLayout->addStretch(1);
    FPages->addWidget(ftp);
    layout->addWidget(FPages);
    layout->addStretch(1);

    // A runner may be unset, and its button is then hidden. Connection calls its runner without
    // testing it, so this hiding is what keeps an empty one from being called. The test runs once,
    // so runners must be installed before the page is built.
    FConnection->setVisible(bool(DialogRunners().NetworkConnection));
    FFilters->setVisible(bool(DialogRunners().FilterOptions));
    FFTPFilters->setVisible(bool(DialogRunners().FilterOptions));
    connect(group, &QButtonGroup::buttonClicked, this, &TZEVSourcePage::LocationClick);
    connect(FConnection, &QPushButton::clicked, this, &TZEVSourcePage::Connection);
    connect(FFilters, &QPushButton::clicked, this, [this] { Filters(false); });
    connect(FFTPFilters, &QPushButton::clicked, this, [this] { Filters(true); });
    ZEVPlainTextLabels(this);
}

// The radio button, not the stack's current sheet, decides which side counts when storing,
// validating and switching.
bool TZEVSourcePage::FTPShown() const
{
    return FFTP->isChecked();
}

void TZEVSourcePage::LocationClick()
{
    ShowStackPage(FPages, FTPShown() ? 1 : 0);
}

// The parameter is ignored: the values come from Form->WorkingCopy(). An item of any type other
// than biFTPFiles is shown as local.
void TZEVSourcePage::LoadProfile(TBackupSet*)
{
    TBackupItem* item = Form->WorkingCopy()->GetSingleSourceItem();
    (item->GetBIType() == biFTPFiles ? FFTP : FLocal)->setChecked(true);
    // setChecked does not raise buttonClicked, so the sheet has to be switched by hand.
    LocationClick();
    FPath->SetText(item->FolderParams()->GetPath());
    FSubFolders->setChecked(item->FolderParams()->SubFolders);
    TZEVFTPParams* ftp = item->FTPParams();
    // Without work settings the box gets a null server list.
    FFTPBox->Load(ftp->GetFTPConnectionParams(), ftp->FTPServerID, ftp->FTPPath,
                  Form->WorkSettings ? Form->WorkSettings->FTPServers() : nullptr);
    FFTPSubFolders->setChecked(ftp->SubFolders);
}

// Only the type and the folder kind depend on the side shown. Writing the hidden side too keeps
// what the user typed there if he switches back later.
void TZEVSourcePage::StoreProfile(TBackupSet* profile)
{
    TBackupItem* item = profile->GetSingleSourceItem();
    if (FTPShown()) {
        item->SetBIType(biFTPFiles);
        item->FTPParams()->FTPFileType = ftFolder;
    } else {
        item->SetBIType(biFiles);
        item->FolderParams()->FileType = ftFolder;
    }
    // Both sides, whichever is shown.
    item->FolderParams()->SetPath(FPath->GetText());
    item->FolderParams()->SubFolders = FSubFolders->isChecked();
    TZEVFTPParams* ftp = item->FTPParams();
    // Store is not given the folder, so the FTP path is fetched from the box separately on the
    // next line.
    FFTPBox->Store(ftp->GetFTPConnectionParams(), ftp->FTPServerID);
    ftp->FTPPath = FFTPBox->Folder();
    ftp->SubFolders = FFTPSubFolders->isChecked();
}

// Checks just the side that is shown, so a half-filled hidden side does not hold the user back. A
// path of blanks counts as empty.
bool TZEVSourcePage::ValidatePage()
{
    QString message;
    if (!FTPShown()) {
        if (FPath->GetText().trimmed().isEmpty())
            message = ZEVTranslate("Please select the source directory.");
    } else {
        message = FFTPBox->CheckEntries(FFTPBox->Folder());
    }
    // An empty message means the entries passed; CheckEntries follows the same convention for the
    // FTP side.
    if (message.isEmpty())
        return true;
    ShowMessageBox(message, mtWarning);
    return false;
}

// Works on local copies, so that leaving the dialog with anything but mrOk keeps the stored login
// as it was.
void TZEVSourcePage::Connection()
{
    TZEVFolderParams* params = Form->WorkingCopy()->GetSingleSourceItem()->FolderParams();
    bool login = params->NetLogin;
    QByteArray user = params->NetUserName;
    QByteArray password = params->NetPasswordEnc;
    bool tryCurrent = params->NetLoginTryCurrent;
    // The path comes from the edit, which may be newer than the one in the working copy.
    if (DialogRunners().NetworkConnection(FPath->GetText(), login, user, password, tryCurrent) != mrOk)
        return;
    params->NetLogin = login;
    params->NetUserName = user;
    params->NetPasswordEnc = password;
    params->NetLoginTryCurrent = tryCurrent;
}

// The dialog receives the item's own options object, not a copy made here. The ftp argument picks
// the side, because each sheet has its own button.
void TZEVSourcePage::Filters(bool ftp)
{
    TBackupItem* item = Form->WorkingCopy()->GetSingleSourceItem();
    TBackupFilterOptions* options =
        ftp ? item->FTPParams()->GetFilterOptions() : item->FolderParams()->GetFilterOptions();
    const QString caption = ZEVTranslate("Filter Options") + QStringLiteral(" - ") +
                            (ftp ? FFTPBox->Folder() : FPath->text());
    bool includeProfileFilters = false;
    // Declining the dialog skips the flag below. After mrOk it is set to false for the side that
    // was edited.
    if (!DialogRunners().FilterOptions ||
        DialogRunners().FilterOptions(caption, options, nullptr, includeProfileFilters) != mrOk)
        return;
    if (ftp)
        item->FTPParams()->IncludeProfileFilters = false;
    else
        item->FolderParams()->IncludeProfileFilters = false;
}
