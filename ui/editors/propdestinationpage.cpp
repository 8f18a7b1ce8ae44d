/*
 * Edits where a job's archives go and what the backup file is called. One index from 0 to 3 links
 * the radio buttons, the stacked pages and kLocations; LocationClick turns the checked button into
 * the shown page, and Location reads the answer back from that page. LoadProfile fills all four
 * pages, and StoreProfile writes them all back whichever is shown. The disc page is filled from
 * the hardware: FillWriters lists the drives, then WriterChanged asks the chosen one for its
 * speeds. The backup file name takes its own way out through StoreBackupFileName.
 */
#include "propdestinationpage.h"

#include "dialogrunners.h"
#include "frmproperties.h"
#include "ftpconnectionbox.h"
#include "zevbuttonedit.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>

namespace {

// The order must match the names and captions in the constructor and the order in which the pages
// are added to FPages. Index 2, for example, is the CD/DVD button, the disc page and locCDRW.
const TZEVBLocation kLocations[] = {locLocalLan, locFTP, locCDRW, locISOImage};

// The label of a write speed.
QString SpeedLabel(const TZEVCDRWSpeed& speed)
{
    // Both numbers at zero mean that no particular speed is asked for. A factor of 16 with 2400
    // KB/s reads "16x (2400 KB/s)".
    if (speed.Factor == 0 && speed.KBytesPerSecond == 0)
        return ZEVTranslate("Max Speed");
    return QStringLiteral("%1x (%2 KB/s)").arg(speed.Factor).arg(speed.KBytesPerSecond);
}

} // namespace

TZEVDestinationPage::TZEVDestinationPage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Destination"), QStringLiteral("tsDestination"), 2, parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* location = new QGroupBox(ZEVTranslate("Location"), this);
    auto* locationLayout = new QHBoxLayout(location);
    auto* group = new QButtonGroup(this);
    const QStringList names = {QStringLiteral("rbTargetLocal"), QStringLiteral("rbTargetFTP"),
                               QStringLiteral("rbTargetCDRW"), QStringLiteral("rbTargetISO")};
    const QStringList captions = {ZEVTranslate("Local/LAN"), ZEVTranslate("FTP Server"), ZEVTranslate("CD/DVD"),
                                  ZEVTranslate("ISO Image")};
    for (int i = 0; i < 4; ++i) {
        auto* button = new QRadioButton(captions.at(i), location);
        button->setObjectName(names.at(i));
        group->addButton(button, i);
        locationLayout->addWidget(button);
        FLocations.append(button);
    }
    locationLayout->addStretch(1);
    layout->addWidget(location);

    FPages = new QStackedWidget(this);
    FPages->setObjectName(QStringLiteral("pcDestination"));
    // Local/LAN
    auto* local = new QWidget(FPages);
    auto* localForm = new QFormLayout(local);
    FPath = new TZEVDirectoryEdit(local);
    FPath->setObjectName(QStringLiteral("edTargetDir"));
    FPath->SetButton2Visible(bool(DialogRunners().PathEditor));
    localForm->addRow(ZEVTranslate("Path:"), FPath);
    FConnection = new QPushButton(ZEVTranslate("Connection..."), local);
    FConnection->setObjectName(QStringLiteral("btnTargetConnection"));
    // Connection calls this runner without testing it, so it relies on the button being hidden
    // when there is none.
    FConnection->setVisible(bool(DialogRunners().NetworkConnection));
    auto* connectionRow = new QHBoxLayout;
    connectionRow->addStretch(1);
    connectionRow->addWidget(FConnection);
    localForm->addRow(connectionRow);
    FPages->addWidget(local);
    // FTP
    auto* ftp = new QWidget(FPages);
    auto* ftpLayout = new QVBoxLayout(ftp);
    FFTPBox = new TZEVFTPConnectionBox(QStringLiteral("edTargetFTP"), ftp);
    ftpLayout->addWidget(FFTPBox);
    FKeepLocal = new QCheckBox(ZEVTranslate("Keep a local copy"), ftp);
    FKeepLocal->setObjectName(QStringLiteral("chkKeepLocalCopy"));
    FOnlyIfFail = new QCheckBox(ZEVTranslate("only if FTP upload failed"), ftp);
    FOnlyIfFail->setObjectName(QStringLiteral("chkOnlyIfFailed"));
    auto* keepRow = new QHBoxLayout;
    keepRow->addWidget(FKeepLocal);
    keepRow->addWidget(FOnlyIfFail);
    keepRow->addStretch(1);
    ftpLayout->addLayout(keepRow);
    auto* localDirForm = new QFormLayout;
    FLocalDir = new TZEVDirectoryEdit(ftp);
    FLocalDir->setObjectName(QStringLiteral("edFTPLocalDir"));
    localDirForm->addRow(ZEVTranslate("Target Folder:"), FLocalDir);
    ftpLayout->addLayout(localDirForm);
    FPages->addWidget(ftp);
    // CD/DVD
    auto* disc = new QWidget(FPages);
    auto* discLayout = new QVBoxLayout(disc);
    auto* discForm = new QFormLayout;
    FWriterBox = new QComboBox(disc);
    FWriterBox->setObjectName(QStringLiteral("cbWriter"));
    FSpeedBox = new QComboBox(disc);
    FSpeedBox->setObjectName(QStringLiteral("cbWriteSpeed"));
    discForm->addRow(ZEVTranslate("Writer:"), FWriterBox);
    discForm->addRow(ZEVTranslate("Speed:"), FSpeedBox);
    discLayout->addLayout(discForm);
    FErase = new QCheckBox(ZEVTranslate("Erase disc before backup"), disc);
    FErase->setObjectName(QStringLiteral("chkEraseDisc"));
    FImport = new QCheckBox(ZEVTranslate("Import previous session"), disc);
    FImport->setObjectName(QStringLiteral("chkImportSessions"));
    FFinalize = new QCheckBox(ZEVTranslate("Finalize disk (no further writing possible)"), disc);
    FFinalize->setObjectName(QStringLiteral("chkFinalizeDisc"));
    FEject = new QCheckBox(ZEVTranslate("Eject disc after burning has completed"), disc);
    FEject->setObjectName(QStringLiteral("chkEjectAfter"));
    for (QCheckBox* box : {FErase, FImport, FFinalize, FEject})
        discLayout->addWidget(box);
    discLayout->addStretch(1);
    FPages->addWidget(disc);
    // ISO image
    auto* iso = new QWidget(FPages);
    auto* isoForm = new QFormLayout(iso);
    FISOPath = new TZEVDirectoryEdit(iso);
    FISOPath->setObjectName(QStringLiteral("edISOPath"));
    isoForm->addRow(ZEVTranslate("Path:"), FISOPath);
    FPages->addWidget(iso);
    layout->addWidget(FPages);

    auto* nameGroup = new QGroupBox(ZEVTranslate("Backup file name"), this);
    auto* nameLayout = new QHBoxLayout(nameGroup);
    nameLayout->addWidget(ZEVNewLabel(ZEVTranslate("File Name:"), nameGroup));
    FFileName = new QLineEdit(nameGroup);
    FFileName->setObjectName(QStringLiteral("edBackupFileName"));
    nameLayout->addWidget(FFileName, 1);
    FUseSetName = new QPushButton(ZEVTranslate("Use Backup Set Name"), nameGroup);
    FUseSetName->setObjectName(QStringLiteral("btnUseSetName"));
    nameLayout->addWidget(FUseSetName);
    layout->addWidget(nameGroup);
    layout->addStretch(1);

    // idClicked, activated and clicked fire for the user's actions, not when code sets a value.
    // LoadProfile and FillWriters therefore have to call the matching methods themselves after
    // changing a control.
    connect(group, &QButtonGroup::idClicked, this, &TZEVDestinationPage::LocationClick);
    connect(FWriterBox, &QComboBox::activated, this, &TZEVDestinationPage::WriterChanged);
    connect(FErase, &QCheckBox::clicked, this, &TZEVDestinationPage::ApplyDiscRules);
    connect(FKeepLocal, &QCheckBox::clicked, this, &TZEVDestinationPage::ApplyLocalCopyRules);
    connect(FConnection, &QPushButton::clicked, this, &TZEVDestinationPage::Connection);
    connect(FPath, &TZEVCustomButtonEdit::OnButton2Click, this, &TZEVDestinationPage::EditPath);
    connect(FUseSetName, &QPushButton::clicked, this, &TZEVDestinationPage::UseSetName);
    ZEVPlainTextLabels(this);
}

TZEVDestinationPage::~TZEVDestinationPage() = default;

TZEVCDRW* TZEVDestinationPage::Writer() const
{
    // A writer set on the form takes precedence over the one shared by the program.
    return Form && Form->Writer ? Form->Writer : &ProgramWriter();
}

TZEVBLocation TZEVDestinationPage::Location() const
{
    // The shown page decides, not the radio buttons, so a newly checked button counts only once
    // LocationClick has run. currentIndex is -1 for a stack without pages, which falls back to
    // locLocalLan.
    const int index = FPages->currentIndex();
    return index >= 0 && index < 4 ? kLocations[index] : locLocalLan;
}

void TZEVDestinationPage::LocationClick()
{
    // The index comes from the buttons and not from the signal, so LoadProfile can call this after
    // checking a button in code.
    int index = 0;
    for (int i = 0; i < FLocations.size(); ++i)
        if (FLocations.at(i)->isChecked())
            index = i;
    ShowStackPage(FPages, index);
    // The drives are asked for each time this location is chosen, so the list follows drives that
    // came or went in between.
    if (kLocations[index] == locCDRW)
        FillWriters();
}

void TZEVDestinationPage::ClearWriters()
{
    // The combo entries hold plain pointers into FDevices, so they go before the devices do. With
    // no device selected, StoreProfile leaves the drive letter and speed of the profile as they
    // are.
    FWriterBox->clear();
    FSpeedBox->clear();
    FDevices.clear();
    FSpeeds.clear();
}

void TZEVDestinationPage::FillWriters()
{
    // The label is remembered because every entry is about to be rebuilt with a new pointer; the
    // text is all that can identify the same drive afterwards.
    const QString chosen = FWriterBox->currentText();
    FWriterBox->clear();
    FDevices.clear();
    Writer()->GetDevices(&FDevices);
    for (const auto& device : FDevices) {
        // The first character of the address leads the label, and LoadProfile finds the drive by
        // it. simplified drops the padding and double spaces in the vendor and product names.
        const QString label = device->Address.left(1) + QLatin1Char(' ') + device->VendorName + QLatin1Char(' ') +
                              device->ProductName;
        FWriterBox->addItem(label.simplified(), QVariant::fromValue<void*>(device.get()));
    }
    const int again = FWriterBox->findText(chosen);
    // The earlier drive is selected if it is still there, otherwise the first one, or -1 when no
    // drive was found.
    FWriterBox->setCurrentIndex(again >= 0 ? again : (FWriterBox->count() > 0 ? 0 : -1));
    // Needed because setCurrentIndex does not fire activated. The speeds must be read again for
    // the new device pointer, even if the same drive is selected.
    WriterChanged();
}

void TZEVDestinationPage::WriterChanged()
{
    FSpeedBox->clear();
    FSpeeds.clear();
    // Without a selected entry the data is an empty QVariant, which gives a null pointer here; the
    // speed list then stays empty.
    auto* device = static_cast<TZEVCDRWDeviceInfo*>(FWriterBox->currentData().value<void*>());
    if (!device)
        return;
    // The drive may take a while to answer: it is asked off the GUI thread behind a small window.
    QDialog wait(this);
    wait.setObjectName(QStringLiteral("frmPleaseWait"));
    wait.setWindowTitle(ZEVTranslate("Please wait..."));
    wait.setMinimumWidth(300);
    auto* waitLayout = new QVBoxLayout(&wait);
    waitLayout->addWidget(ZEVNewLabel(ZEVTranslate("Please wait"), &wait));
    wait.show();
    QList<TZEVCDRWSpeed> speeds;
    std::atomic<bool> done = false;
    TZEVCDRW* writer = Writer();
    // The thread works on this function's own variables through references, so the function must
    // not return before the thread has ended.
    QThread* reader = QThread::create([&] {
        writer->GetWriteSpeeds(device, speeds);
        done = true;
    });
    reader->start();
    while (!done)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // done is set shortly before the thread really ends, and a QThread must not be deleted while
    // it runs. Only after this wait is speeds read.
    reader->wait();
    delete reader;
    FSpeeds = speeds;
    // The default entry goes last and is selected below, so there is a choice even if the drive
    // reports no speeds. FSpeeds and the box must keep the same order, since StoreProfile uses the
    // row as an index into FSpeeds.
    FSpeeds.append(TZEVCDRWSpeed{});
    for (const TZEVCDRWSpeed& speed : std::as_const(FSpeeds))
        FSpeedBox->addItem(SpeedLabel(speed));
    FSpeedBox->setCurrentIndex(FSpeedBox->count() - 1);
    wait.close();
}

void TZEVDestinationPage::ApplyDiscRules()
{
    // Erasing leaves no earlier session to import, so import is unticked as well as disabled.
    // Unticking erase enables it again but does not bring the tick back.
    if (FErase->isChecked())
        FImport->setChecked(false);
    FImport->setEnabled(!FErase->isChecked());
}

void TZEVDestinationPage::ApplyLocalCopyRules()
{
    FOnlyIfFail->setEnabled(FKeepLocal->isChecked());
    FLocalDir->setEnabled(FKeepLocal->isChecked());
}

void TZEVDestinationPage::LoadProfile(TBackupSet* profile)
{
    int index = 0;
    for (int i = 0; i < 4; ++i)
        if (kLocations[i] == profile->TargetLocationType)
            index = i;
    FLocations.at(index)->setChecked(true);
    // setChecked alone does not fire idClicked, so the page is switched here. For a disc job this
    // also fills the drive list, which the search for the drive letter below depends on.
    LocationClick();
    QString target = profile->GetTargetDir();
    // Only a local job with no folder yet gets this suggestion. It sits in the edit and reaches
    // the profile when StoreProfile runs.
    if (target.isEmpty() && profile->TargetLocationType == locLocalLan)
        target = IncludeTrailingBackslash(GetMyDocumentsPath()) + QStringLiteral("My Backups\\");
    FPath->SetText(target);
    // The server list comes from the form's work settings; without them the box gets a null list.
    FFTPBox->Load(profile->GetTargetFTPConnectionParams(), profile->FTPServerID, profile->FTPTargetDir,
                  Form && Form->WorkSettings ? Form->WorkSettings->FTPServers() : nullptr);
    FKeepLocal->setChecked(profile->FTPUseLocalDir);
    // Must follow the setChecked above, as the rules read that box and its clicked signal does not
    // fire from code.
    ApplyLocalCopyRules();
    FOnlyIfFail->setChecked(profile->FTPUseLocalDirOnlyIfFail);
    FLocalDir->SetText(profile->FTPLocalDir);
    TZEVBCDRWParams* disc = profile->GetTargetCDRWParams();
    const QString letter = QString::fromUtf8(disc->DriveLetter).left(1);
    if (!letter.isEmpty()) {
        if (FWriterBox->count() == 0 && profile->TargetLocationType == locCDRW)
            FillWriters();
        for (int i = 0; i < FWriterBox->count(); ++i) {
            if (FWriterBox->itemText(i).startsWith(letter, Qt::CaseInsensitive)) {
                // The drive is asked for its speeds only if the selection really moves, which
                // avoids a second wait window for a drive that FillWriters has already read.
                if (FWriterBox->currentIndex() != i) {
                    FWriterBox->setCurrentIndex(i);
                    WriterChanged();
                }
                break;
            }
        }
    }
    // The last entry is the choice unless a factor matches. With factors 48, 24 and the default
    // entry, a stored 24 selects row 1, while a stored 12 matches nothing and leaves row 2. An
    // empty box gives -1, which selects nothing.
    FSpeedBox->setCurrentIndex(FSpeedBox->count() - 1);
    for (int i = 0; i < FSpeeds.size(); ++i)
        if (FSpeeds.at(i).Factor == disc->WriteSpeed)
            FSpeedBox->setCurrentIndex(i);
    FErase->setChecked(disc->EraseDisc);
    FImport->setChecked(disc->ImportSessions);
    // Runs after both boxes are set, so erase wins: a profile with both options on shows import
    // unticked, and StoreProfile then writes it as off.
    ApplyDiscRules();
    FFinalize->setChecked(disc->FinalizeDisc);
    FEject->setChecked(disc->EjectAfter);
    FISOPath->SetText(profile->TargetDirISOImage);
    FFileName->setText(profile->BackupFileName);
}

void TZEVDestinationPage::StoreBackupFileName(TBackupSet* profile)
{
    profile->BackupFileName = FFileName->text();
}

QString TZEVDestinationPage::TypedFolder() const
{
    return FPath->GetText();
}

QString TZEVDestinationPage::TypedFTPHost() const
{
    return FFTPBox->Host();
}

void TZEVDestinationPage::StoreProfile(TBackupSet* profile)
{
    // Settings of the locations not shown are stored too, so switching to another location does
    // not lose them. The backup file name is not written here; that takes a call to
    // StoreBackupFileName.
    profile->TargetLocationType = Location();
    profile->SetTargetDir(FPath->GetText());
    FFTPBox->Store(profile->GetTargetFTPConnectionParams(), profile->FTPServerID);
    profile->FTPTargetDir = FFTPBox->Folder();
    profile->FTPUseLocalDir = FKeepLocal->isChecked();
    profile->FTPUseLocalDirOnlyIfFail = FOnlyIfFail->isChecked();
    profile->FTPLocalDir = FLocalDir->GetText();
    TZEVBCDRWParams* disc = profile->GetTargetCDRWParams();
    // The drive list is empty until the disc location has been chosen. In that case the stored
    // drive letter and speed stay untouched instead of being overwritten with blanks.
    if (auto* device = static_cast<TZEVCDRWDeviceInfo*>(FWriterBox->currentData().value<void*>())) {
        disc->DriveLetter = QString(device->DriveLetter()).toUtf8();
        const int speed = FSpeedBox->currentIndex();
        // A row outside FSpeeds, such as -1 for an empty box, is stored as factor 0.
        disc->WriteSpeed = speed >= 0 && speed < FSpeeds.size() ? FSpeeds.at(speed).Factor : 0;
    }
    disc->EraseDisc = FErase->isChecked();
    disc->ImportSessions = FImport->isChecked();
    disc->FinalizeDisc = FFinalize->isChecked();
    disc->EjectAfter = FEject->isChecked();
    profile->TargetDirISOImage = FISOPath->GetText();
}

bool TZEVDestinationPage::ValidatePage()
{
    QString message;
    int kind = mtWarning;
    // Only the shown location is checked, so gaps on the other pages do not hold the user up. The
    // file name is looked at only if this part found nothing, which keeps it to one message at a
    // time.
    switch (Location()) {
    case locFTP:
        message = FFTPBox->CheckEntries(FFTPBox->Folder());
        // The local folder matters only when a copy is kept, and the FTP entries are reported
        // first.
        if (message.isEmpty() && FKeepLocal->isChecked() && FLocalDir->GetText().trimmed().isEmpty())
            message = ZEVTranslate("Please select the target directory.");
        break;
    case locCDRW:
        if (FWriterBox->currentIndex() < 0)
            message = ZEVTranslate("Please select a CD/DVD device.");
        break;
    case locISOImage:
        if (FISOPath->GetText().trimmed().isEmpty())
            message = ZEVTranslate("Please select the target directory.");
        break;
    default:
        if (FPath->GetText().trimmed().isEmpty())
            message = ZEVTranslate("Please select the target directory.");
        break;
    }
    // Without a form the page is checked like a backup job. Types other than backup and cleanup
    // skip the file name.
    const TZEVBackupSetType type = Form ? Form->WorkingCopy()->BackupSetType : bsBackup;
    if (message.isEmpty() && (type == bsBackup || type == bsCleanup)) {
        QString name = FFileName->text();
        while (!name.isEmpty() && name.back().isSpace())
            name.chop(1);
        // The shortened name goes back into the edit, so "Daily  " becomes "Daily" on screen and
        // is stored that way by StoreBackupFileName.
        FFileName->setText(name);
        if (name.isEmpty()) {
            message = ZEVTranslate("Please enter the backup file name.");
        } else if (!IsValidFileName(name)) {
            message = ZEVTranslate("Invalid file name.");
            kind = mtError;
        }
    }
    if (message.isEmpty())
        return true;
    ShowMessageBox(message, kind);
    return false;
}

void TZEVDestinationPage::Connection()
{
    TBackupSet* profile = Form->WorkingCopy();
    // The dialog works on copies, so leaving it with anything but mrOk changes nothing. On mrOk
    // the login goes straight into the working copy; StoreProfile does not handle these four
    // values.
    bool login = profile->TargetDirNetLogin;
    QByteArray user = profile->TargetDirNetUserName;
    QByteArray password = profile->TargetDirNetPasswordEnc;
    bool tryCurrent = profile->TargetDirNetLoginTryCurrent;
    if (DialogRunners().NetworkConnection(FPath->GetText(), login, user, password, tryCurrent) != mrOk)
        return;
    profile->TargetDirNetLogin = login;
    profile->TargetDirNetUserName = user;
    profile->TargetDirNetPasswordEnc = password;
    profile->TargetDirNetLoginTryCurrent = tryCurrent;
}

void TZEVDestinationPage::EditPath()
{
    QString path = FPath->GetText();
    if (DialogRunners().PathEditor && DialogRunners().PathEditor(path) == mrOk)
        FPath->SetText(path);
}

void TZEVDestinationPage::UseSetName()
{
    // A new profile takes its name from the form, an existing one from its own file name. Only the
    // edit changes here; the profile gets the name later through StoreBackupFileName.
    if (Form->IsNewProfile())
        FFileName->setText(Form->NewProfileName());
    else
        FFileName->setText(ExtractFileNameNoExt(Form->WorkingCopy()->FileName));
}
