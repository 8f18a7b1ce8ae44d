/*
 * Edits how a backup is stored: as one archive or file by file, in which format, with what
 * compression, volume size and password. Choices cascade: StorageChanged refills the formats and
 * calls FormatChanged, which sets up the sheet and in turn calls VolumeChanged and EncryptRule.
 * These handlers are tied to signals that only user actions raise, so code that sets a widget must
 * call them itself. Init has to fill the lists before LoadProfile, which keeps the profile in
 * FProfile for the handlers and dialogs. StoreProfile writes the widgets back, whereas the
 * sub-dialogs change FProfile directly.
 */
#include "propstoragepage.h"

#include "dialogrunners.h"
#include "frmproperties.h"
#include "zevbdatamodule.h"
#include "zevbuttonedit.h"
#include "zevenable.h"
#include "zevimagelist.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevfilemasks.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "zevplaintext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One entry of the disk spanning list with the size it writes into the volume edit.
struct TVolumePreset {
    const char* Name;
    qint64 Bytes; // -1: the box's own number
};

// The position here is also the index in FSpanning. VolumeChanged treats entry 0 as no spanning,
// and the custom entry must stay last because loops and range tests run over the indexes below it.
// The names are translated when Init adds them.
const TVolumePreset kVolumePresets[] = {
    {"Automatic/None", 0},           {"1.44MB", 1457664},           {"2.88MB", 2915328},
    {"100MB (ZIP)", 100431872},      {"200MB (ZIP)", 250331136},    {"650MB (CD)", 671088640},
    {"700MB (CD)", 723517440},       {"Custom...", -1},
};
// Index of "Custom..." above; it has to change when a preset is added or removed.
constexpr int kCustomPreset = 7;
// 2^32 - 1, the largest number the profile's volume size holds once StoreProfile has cast it to
// uint.
constexpr qint64 kMaxVolumeSize = 4294967295LL;

QComboBox* List(const char* name, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    return list;
}

QLineEdit* PasswordEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// Gives an empty icon when the data module or its image list is not there, so the lists still work
// without pictures.
QIcon StorageTreeImage(int index)
{
    TZEVBDataModule* dm = TZEVBDataModule::Instance();
    return dm && dm->ImageListTreeViews() ? dm->ImageListTreeViews()->Icon(index) : QIcon();
}

// The commas are for reading only; VolumeDigits skips them when the text is read back.
QString Grouped(qint64 value)
{
    return FormatThousands(QStringLiteral(","), value);
}

// The decimal digits of text as a number; -1 when they make more than a volume size can hold.
qint64 VolumeDigits(const QString& text)
{
    // Everything but ASCII digits is skipped, as isDigit alone also accepts digits of other
    // scripts. "1,457,664" gives 1457664.
    QString digits;
    for (QChar c : text)
        if (c.isDigit() && c.unicode() < 128)
            digits.append(c);
    // Leading zeros must go before the length test, or a small number padded with zeros would
    // count as too large. One zero is left, so "000" ends as "0".
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    // No digits at all counts as 0, the same as the "Automatic/None" preset.
    if (digits.isEmpty())
        return 0;
    // toLongLong returns 0 on overflow, which would pass for a valid size, so long texts are
    // refused first. Twelve digits fit easily, and the comparison below catches the rest:
    // 4294967296 gives -1.
    if (digits.size() > 12)
        return -1;
    const qint64 value = digits.toLongLong();
    return value > kMaxVolumeSize ? -1 : value;
}

template <class Helper>
int ValueOf(const QComboBox* list, int index)
{
    // -1 stands for no selection, and also for an entry whose data is not of the Helper type asked
    // for. Callers test for a negative value.
    if (index < 0)
        return -1;
    auto* helper = qobject_cast<Helper*>(list->itemData(index).template value<QObject*>());
    return helper ? helper->Value : -1;
}

template <class Helper>
void AddEntry(QComboBox* list, const QString& text, int value, int image)
{
    // The value travels in a helper object in the item data, so lookups do not depend on the
    // entry's text or position. ValueOf has to be called with the same Helper type.
    list->addItem(StorageTreeImage(image), text, QVariant::fromValue<QObject*>(new Helper(value, list)));
}

template <class Helper>
int IndexOf(const QComboBox* list, int value)
{
    // Finds the first entry with the value, or -1, which setCurrentIndex takes as no selection.
    for (int i = 0; i < list->count(); ++i)
        if (ValueOf<Helper>(list, i) == value)
            return i;
    return -1;
}

} // namespace

TZEVStoragePage::TZEVStoragePage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Storage and Security"), QStringLiteral("tsStorage"), 4, parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    FStorage = List("cbStorageType", this);
    FFormat = List("cbJobType", this);
    top->addRow(ZEVTranslate("Storage:"), FStorage);
    top->addRow(ZEVTranslate("Compression:"), FFormat);
    layout->addLayout(top);

    FSheets = new QStackedWidget(this);
    FSheets->setObjectName(QStringLiteral("pcStorage"));
    auto* sheet = new QWidget(FSheets);
    sheet->setObjectName(QStringLiteral("tsCompression"));
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->setContentsMargins(0, 0, 0, 0);

    auto* compression = new QGroupBox(ZEVTranslate("Compression Options"), sheet);
    auto* cGrid = new QGridLayout(compression);
    FLevel = List("cbLevel", compression);
    // The order matters: the index, 0 to 4, is stored as CompRatio.
    FLevel->addItems({ZEVTranslate("Store"), ZEVTranslate("Fast"), ZEVTranslate("Normal"), ZEVTranslate("Good"),
                      ZEVTranslate("Best")});
    FExtension = List("cbExtension", compression);
    FSpanning = List("cbDiskSpanning", compression);
    FVolume = new TZEVButtonEdit(compression);
    FVolume->setObjectName(QStringLiteral("edVolumeSize"));
    // PickVolumeSize needs this runner, so without it the edit shows no button.
    FVolume->SetButtonVisible(bool(DialogRunners().FileSize));
    FZipOptions = new QPushButton(ZEVTranslate("Options...."), compression);
    FZipOptions->setObjectName(QStringLiteral("btnZipOptions"));
    for (QComboBox* list : {FLevel, FExtension, FSpanning})
        list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto addLabel = [compression, cGrid](const QString& text, QWidget* buddy, int row, int column) {
        auto* label = ZEVNewLabel(text, compression);
        label->setBuddy(buddy);
        cGrid->addWidget(label, row, column);
    };
    addLabel(ZEVTranslate("Level:"), FLevel, 0, 0);
    cGrid->addWidget(FLevel, 0, 1);
    addLabel(ZEVTranslate("Extension:"), FExtension, 0, 2);
    cGrid->addWidget(FExtension, 0, 3, Qt::AlignLeft);
    cGrid->addWidget(FZipOptions, 0, 5);
    addLabel(ZEVTranslate("Disk spanning:"), FSpanning, 1, 0);
    cGrid->addWidget(FSpanning, 1, 1);
    addLabel(ZEVTranslate("Volume size:"), FVolume, 1, 2);
    // The largest volume size readable beside the edit's button, whatever the font.
    FVolume->setMinimumWidth(FVolume->fontMetrics().horizontalAdvance(Grouped(kMaxVolumeSize)) +
                             FVolume->Button()->sizeHint().width() + FVolume->fontMetrics().averageCharWidth() * 4);
    cGrid->addWidget(FVolume, 1, 3);
    cGrid->addWidget(ZEVNewLabel(ZEVTranslate("bytes"), compression), 1, 4);
    cGrid->setColumnStretch(3, 1);
    sheetLayout->addWidget(compression);

    auto* security = new QGroupBox(ZEVTranslate("Security"), sheet);
    auto* sGrid = new QGridLayout(security);
    FEncrypt = NamedCheckBox(ZEVTranslate("Encrypt archive"), "chkEncrypt", security);
    FPassword = PasswordEdit("edPassword", security);
    FPassword2 = PasswordEdit("edPassword2", security);
    FMethod = List("cbEncryption", security);
    FHeader7z = NamedCheckBox(ZEVTranslate("Encrypt archive header (file names and directories)"), "chk7zHeaderEncrypt",
                    security);
    FAdvanced = new QPushButton(ZEVTranslate("Advanced...."), security);
    FAdvanced->setObjectName(QStringLiteral("btnSQXAdvanced"));
    FPasswordManager = new QPushButton(ZEVTranslate("Password Manager..."), security);
    FPasswordManager->setObjectName(QStringLiteral("btnPasswordManager"));
    FPasswordManager->setFlat(true);
    FPasswordManager->setVisible(bool(DialogRunners().PasswordManager));
    sGrid->addWidget(FEncrypt, 0, 0, 1, 2);
    sGrid->addWidget(FPasswordManager, 0, 3, Qt::AlignRight);
    auto* l1 = ZEVNewLabel(ZEVTranslate("Password:"), security);
    l1->setBuddy(FPassword);
    auto* l2 = ZEVNewLabel(ZEVTranslate("Re-enter password:"), security);
    l2->setBuddy(FPassword2);
    auto* l3 = ZEVNewLabel(ZEVTranslate("Encryption:"), security);
    l3->setBuddy(FMethod);
    sGrid->addWidget(l1, 1, 0);
    sGrid->addWidget(FPassword, 1, 1);
    sGrid->addWidget(l3, 1, 2);
    sGrid->addWidget(FMethod, 1, 3);
    sGrid->addWidget(l2, 2, 0);
    sGrid->addWidget(FPassword2, 2, 1);
    sGrid->addWidget(FAdvanced, 2, 3, Qt::AlignRight);
    sGrid->addWidget(FHeader7z, 3, 0, 1, 4);
    sGrid->setColumnStretch(1, 1);
    sheetLayout->addWidget(security);

    auto* options = new QGroupBox(ZEVTranslate("Archive Options"), sheet);
    auto* oLayout = new QVBoxLayout(options);
    FArchSubDir =
        NamedCheckBox(ZEVTranslate("Put each archive into a separate subdirectory"), "chkArchSubDir", options);
    FUseTempDir = NamedCheckBox(ZEVTranslate("Use the temporary directory"), "chkUseTempDir", options);
    FEncryptCatalog = NamedCheckBox(ZEVTranslate("Encrypt archive catalog"), "chkEncryptCatalog", options);
    FCacheCatalog = NamedCheckBox(ZEVTranslate("Save archive catalog into a separate file (recommended)"),
                                  "chkCacheCatalog", options);
    FTestArchive = NamedCheckBox(ZEVTranslate("Test archive integrity"), "chkTestArchive", options);
    for (QCheckBox* b : {FArchSubDir, FUseTempDir, FEncryptCatalog, FCacheCatalog, FTestArchive})
        oLayout->addWidget(b);
    sheetLayout->addWidget(options);
    sheetLayout->addStretch(1);
    // This sheet is number 0 and the empty one below is 1; FormatChanged selects them by these
    // numbers.
    FSheets->addWidget(sheet);
    auto* empty = new QWidget(FSheets);
    empty->setObjectName(QStringLiteral("tsFlatCopy"));
    FSheets->addWidget(empty);
    layout->addWidget(FSheets, 1);

    // activated and clicked are raised by the user, not by setCurrentIndex or setChecked.
    // LoadProfile can thus set several widgets in turn and run the rules when it is ready.
    connect(FStorage, &QComboBox::activated, this, &TZEVStoragePage::StorageChanged);
    connect(FFormat, &QComboBox::activated, this, &TZEVStoragePage::FormatChanged);
    connect(FSpanning, &QComboBox::activated, this, &TZEVStoragePage::VolumeChanged);
    connect(FEncrypt, &QCheckBox::clicked, this, &TZEVStoragePage::EncryptRule);
    connect(FVolume, &TZEVButtonEdit::OnButtonClick, this, &TZEVStoragePage::PickVolumeSize);
    connect(FZipOptions, &QPushButton::clicked, this, &TZEVStoragePage::ZipOptions);
    connect(FAdvanced, &QPushButton::clicked, this, &TZEVStoragePage::HeaderPassword);
    connect(FPasswordManager, &QPushButton::clicked, this, &TZEVStoragePage::PasswordManager);
    ZEVPlainTextLabels(this);
}

// Fills the lists that do not depend on other choices. The formats depend on the storage type, so
// FFormat stays empty until StorageChanged runs.
void TZEVStoragePage::Init(TfrmProperties* form)
{
    TZEVPropertiesPage::Init(form);
    FStorage->clear();
    AddEntry<THelperObjectcboArchiveStorageType>(FStorage, ZEVTranslate("Compress source into a single archive"),
                                                 storeCompress, 13);
    AddEntry<THelperObjectcboArchiveStorageType>(FStorage, ZEVTranslate("Copy source to destination"), storeFlat,
                                                 14);
    FSpanning->clear();
    for (const TVolumePreset& preset : kVolumePresets)
        FSpanning->addItem(ZEVTranslate(preset.Name));
    FFormat->clear();
}

// Negative when nothing is selected; StoreProfile then falls back to storeCompress.
int TZEVStoragePage::SelectedStorage() const
{
    return ValueOf<THelperObjectcboArchiveStorageType>(FStorage, FStorage->currentIndex());
}

int TZEVStoragePage::SelectedFormat() const
{
    return ValueOf<THelperObjectcboJobType>(FFormat, FFormat->currentIndex());
}

// Also false when no storage is selected.
bool TZEVStoragePage::SingleArchive() const
{
    return SelectedStorage() == storeCompress;
}

// The archive formats use the same job type in both lists, although in the second they mean one
// archive per file. StorageChanged relies on this to carry the format over.
void TZEVStoragePage::FillFormats()
{
    FFormat->clear();
    if (SingleArchive()) {
        AddEntry<THelperObjectcboJobType>(FFormat, ZEVTranslate("ZIP"), jtZip, 13);
        AddEntry<THelperObjectcboJobType>(FFormat, ZEVTranslate("7-Zip"), jt7Zip, 13);
        AddEntry<THelperObjectcboJobType>(FFormat, ZEVTranslate("SQX"), jtSQX, 13);
    } else {
        AddEntry<THelperObjectcboJobType>(FFormat, ZEVTranslate("Flat Copy"), jtCopy, 14);
        AddEntry<THelperObjectcboJobType>(
            FFormat, ZEVTranslate("Compress each file into a separate ZIP archive and Copy to destination"), jtZip, 13);
        AddEntry<THelperObjectcboJobType>(
            FFormat, ZEVTranslate("Compress each file into a separate 7-Zip archive and Copy to destination"), jt7Zip,
            13);
        AddEntry<THelperObjectcboJobType>(
            FFormat, ZEVTranslate("Compress each file into a separate SQX archive and Copy to destination"), jtSQX, 13);
        AddEntry<THelperObjectcboJobType>(FFormat, ZEVTranslate("Encrypt each file and Copy to destination"),
                                          jtEncrypt, 26);
    }
}

void TZEVStoragePage::StorageChanged()
{
    // Must be read before FillFormats clears the list; with no selection it becomes 0.
    const int remembered = std::max(SelectedFormat(), 0);
    FillFormats();
    // The lookup goes by value, as positions differ: SQX is entry 2 for a single archive and entry
    // 3 for separate files. Flat copy has no match in the single-archive list, so the choice falls
    // back to entry 0, ZIP.
    const int index = IndexOf<THelperObjectcboJobType>(FFormat, remembered);
    FFormat->setCurrentIndex(index >= 0 ? index : 0);
    FormatChanged();
}

// Always selects the first method; a format with several methods sets its stored one afterwards.
void TZEVStoragePage::FillMethods(const QStringList& names)
{
    FMethod->clear();
    FMethod->addItems(names);
    FMethod->setCurrentIndex(0);
}

// Sets the page up for the selected format. The volume, encryption and password widgets are
// refilled from FProfile, so entries not yet stored are replaced when the format changes.
void TZEVStoragePage::FormatChanged()
{
    const int format = SelectedFormat();
    // Nothing is selected, for instance when LoadProfile found no entry for the stored job type;
    // the page is left as it is.
    if (format < 0)
        return;
    const bool single = SingleArchive();
    auto extensions = [this](const char* own) {
        // Keeps the position, not the text. With "zvb" chosen at index 1, a change from ZIP to
        // 7-Zip keeps "zvb", while index 0 turns from "zip" into "7z".
        const int position = std::max(FExtension->currentIndex(), 0);
        FExtension->clear();
        FExtension->addItems({QLatin1String(own), QStringLiteral("zvb")});
        FExtension->setCurrentIndex(position);
    };
    const QString aes128 = ZEVTranslate("AES (128 bit)");
    switch (format) {
    case jtZip:
        ShowStackPage(FSheets, 0);
        extensions("zip");
        FZipOptions->setVisible(true);
        FHeader7z->setVisible(false);
        FAdvanced->setVisible(false);
        FillMethods({ZEVTranslate("Standard PKZIP"), aes128, ZEVTranslate("AES (192 bit)"),
                     ZEVTranslate("AES (256 bit)")});
        // For the three AES methods the list index equals the enum value, and StoreProfile casts
        // it back. Any other stored value leaves the first entry selected.
        if (FProfile && FProfile->CompZipEncryptionMethod >= zeAES128 && FProfile->CompZipEncryptionMethod <= zeAES256)
            FMethod->setCurrentIndex(int(FProfile->CompZipEncryptionMethod));
        break;
    case jtCopy:
        // The empty sheet hides compression, security and archive options together, as a plain
        // copy uses none of them.
        ShowStackPage(FSheets, 1);
        FZipOptions->setVisible(false);
        FAdvanced->setVisible(false);
        break;
    case jtSQX:
        ShowStackPage(FSheets, 0);
        extensions("sqx");
        FZipOptions->setVisible(false);
        FHeader7z->setVisible(false);
        // The header password applies to one common SQX archive, not to an archive per file.
        FAdvanced->setVisible(single);
        FillMethods({aes128});
        break;
    case jt7Zip:
        ShowStackPage(FSheets, 0);
        extensions("7z");
        FZipOptions->setVisible(false);
        // Header encryption is offered for a single archive only. Otherwise the tick is cleared as
        // well, since a hidden box could still be stored as set.
        FHeader7z->setVisible(single);
        if (!single)
            FHeader7z->setChecked(false);
        FAdvanced->setVisible(false);
        FillMethods({ZEVTranslate("AES (256 bit)")});
        break;
    case jtEncrypt:
        ShowStackPage(FSheets, 0);
        FZipOptions->setVisible(false);
        FAdvanced->setVisible(false);
        FHeader7z->setVisible(false);
        FHeader7z->setChecked(false);
        FillMethods({aes128});
        break;
    default:
        break;
    }
    const bool archive = format == jtZip || format == jt7Zip || format == jtSQX;
    SetControlEnabled(FLevel, archive);
    SetControlEnabled(FExtension, archive);
    SetControlEnabled(FSpanning, single);
    if (single) {
        // Writes the preset's size and sets the edit's enabled state. The custom entry has no size
        // of its own, so the stored one is filled in next.
        VolumeChanged();
        if (FSpanning->currentIndex() == kCustomPreset && FProfile)
            FVolume->setText(Grouped(FProfile->VolumeSize));
    } else {
        SetControlEnabled(FVolume, false);
    }
    if (archive) {
        // The archive formats take their tick and password from the Comp fields of the profile.
        FEncrypt->setChecked(FProfile && FProfile->CompEncrypt);
        FEncrypt->setEnabled(true);
        // setChecked raises no clicked signal, so the dependent widgets are updated here.
        EncryptRule();
        const QString password = FProfile ? FProfile->GetCompPassword() : QString();
        FPassword->setText(password);
        FPassword2->setText(password);
        FHeader7z->setChecked(single && format == jt7Zip && FProfile && FProfile->SevenZipCompHEncrypt);
    } else if (format == jtEncrypt) {
        // This format is nothing but encryption, so the box is ticked and locked. Its password
        // comes from the encryption parameters, separate from the archive password.
        FEncrypt->setChecked(true);
        FEncrypt->setEnabled(false);
        EncryptRule();
        const QString password = FProfile ? FProfile->GetEncryptionParams()->GetPassword() : QString();
        FPassword->setText(password);
        FPassword2->setText(password);
    }
    // With spanning on, VolumeChanged has ticked and locked this box, so it is free only for a
    // single archive at preset 0. This line has to follow that call.
    FArchSubDir->setEnabled(single && FSpanning->currentIndex() == 0);
    FCacheCatalog->setEnabled(single);
}

// Passwords, method and catalog encryption follow the encrypt box. It sets just the enabled state;
// which widgets are visible is up to FormatChanged.
void TZEVStoragePage::EncryptRule()
{
    const bool on = FEncrypt->isChecked();
    SetControlEnabled(FPassword, on);
    SetControlEnabled(FPassword2, on);
    SetControlEnabled(FMethod, on);
    FEncryptCatalog->setEnabled(on);
    // For separate files both widgets are hidden, so their state does not matter.
    if (SingleArchive()) {
        FAdvanced->setEnabled(on);
        FHeader7z->setEnabled(on);
    }
}

// Applies the chosen preset: index 1 writes 1,457,664 and locks the edit, while the custom entry
// unlocks it and keeps its text.
void TZEVStoragePage::VolumeChanged()
{
    const int index = FSpanning->currentIndex();
    SetControlEnabled(FVolume, index == kCustomPreset);
    if (index >= 0 && index < kCustomPreset)
        FVolume->setText(Grouped(kVolumePresets[index].Bytes));
    // An archive split into volumes goes into its own subdirectory, so the box is ticked and
    // locked. Without spanning the user decides, starting from an unticked box.
    if (index == 0) {
        FArchSubDir->setChecked(false);
        FArchSubDir->setEnabled(true);
    } else {
        FArchSubDir->setChecked(true);
        FArchSubDir->setEnabled(false);
    }
}

void TZEVStoragePage::PickVolumeSize()
{
    if (!DialogRunners().FileSize)
        return;
    qint64 size = DigitsToInt64(FVolume->text().toLatin1());
    // size goes in as the current value and holds the picked one after mrOk; on any other result
    // the edit keeps its text.
    if (DialogRunners().FileSize(size) == mrOk)
        FVolume->setText(Grouped(size));
}

// The order of steps matters, because the handlers called here read widgets and FProfile and
// overwrite other widgets.
void TZEVStoragePage::LoadProfile(TBackupSet* profile)
{
    // Set first, since FormatChanged reads it. The pointer is kept for the handlers and dialogs,
    // so the profile must stay alive while the page is in use.
    FProfile = profile;
    const int storage = IndexOf<THelperObjectcboArchiveStorageType>(FStorage, profile->ArchiveStorageType);
    FStorage->setCurrentIndex(storage);
    // Fills the format list for the storage type just set; the lookup on the next line would find
    // nothing without it.
    StorageChanged();
    FFormat->setCurrentIndex(IndexOf<THelperObjectcboJobType>(FFormat, profile->JobType));
    // A ratio outside 0 to 4 is shown as entry 1, "Fast".
    FLevel->setCurrentIndex(profile->CompRatio >= 0 && profile->CompRatio <= 4 ? profile->CompRatio : 1);
    // The list may still hold another format's extension. If it has "zip" and "zvb" and the
    // profile says "7z", the search fails and index 0 is set, which FormatChanged then renames to
    // "7z". A stored "zvb" is found at 1 and keeps that position.
    const int extension = FExtension->findText(QString::fromUtf8(profile->ArchiveExtension));
    FExtension->setCurrentIndex(extension >= 0 ? extension : 0);
    // A size that matches no preset is custom: 0 selects entry 0, 1457664 entry 1, and 1000000 the
    // custom entry.
    int preset = kCustomPreset;
    for (int i = 0; i < kCustomPreset; ++i)
        if (kVolumePresets[i].Bytes == qint64(profile->VolumeSize))
            preset = i;
    FSpanning->setCurrentIndex(preset);
    // Runs once format, extension position and spanning are set, as it builds on all three.
    FormatChanged();
    // These come last because FormatChanged, through VolumeChanged, sets the tick of FArchSubDir
    // itself; the stored value has to win.
    FArchSubDir->setChecked(profile->CompArchSubDir);
    FUseTempDir->setChecked(profile->CompUseTempDir);
    FEncryptCatalog->setChecked(profile->EncryptArchiveCatalog);
    FCacheCatalog->setChecked(profile->CacheArchiveCatalog);
    FTestArchive->setChecked(profile->TestArchiveEnabled);
}

// Writes the options that belong to the chosen format and leaves those of the other formats in the
// profile alone.
void TZEVStoragePage::StoreProfile(TBackupSet* profile)
{
    const int storage = SelectedStorage();
    profile->ArchiveStorageType = storage < 0 ? storeCompress : TZEVBStorageType(storage);
    const int format = SelectedFormat();
    // With no format selected, ZIP is stored.
    profile->JobType = format < 0 ? jtZip : TZVBJobType(format);
    if (profile->JobType == jtZip || profile->JobType == jtSQX || profile->JobType == jt7Zip) {
        profile->CompRatio = FLevel->currentIndex();
        profile->ArchiveExtension = FExtension->currentText().toUtf8();
        // A size too large for the field keeps the stored one; the page check names it.
        if (const qint64 volume = VolumeDigits(FVolume->text()); volume >= 0)
            profile->VolumeSize = uint(volume);
        profile->CompEncrypt = FEncrypt->isChecked();
        profile->SetCompPassword(FPassword->text());
        profile->SevenZipCompHEncrypt = FHeader7z->isChecked();
        // Only ZIP offers entries 1 to 3, the AES methods. The lists for 7-Zip and SQX have one
        // entry, so index 0 stores zePkzipClassic for them.
        const int method = FMethod->currentIndex();
        profile->CompZipEncryptionMethod = method >= 1 && method <= 3 ? TZEVBZipEncryptionMethod(method)
                                                                       : zePkzipClassic;
    } else if (profile->JobType == jtEncrypt) {
        TZEVEncryptionParams* params = profile->GetEncryptionParams();
        // The page has no widgets for this setting and the next, so fixed values are written.
        params->SavePassword = true;
        params->DeleteOriginalFiles = false;
        params->SetPassword(FPassword->text());
    }
    // These five are stored for every format, flat copy included.
    profile->CompArchSubDir = FArchSubDir->isChecked();
    profile->CompUseTempDir = FUseTempDir->isChecked();
    profile->EncryptArchiveCatalog = FEncryptCatalog->isChecked();
    profile->CacheArchiveCatalog = FCacheCatalog->isChecked();
    profile->TestArchiveEnabled = FTestArchive->isChecked();
}

bool TZEVStoragePage::ValidatePage()
{
    // A plain copy uses no password or volume size, and the hidden widgets may still hold entries
    // from an earlier format.
    if (SelectedFormat() == jtCopy)
        return true;
    // Also covers jtEncrypt, where the box is always ticked, so that format cannot go on without a
    // password.
    if (FEncrypt->isChecked()) {
        if (FPassword->text().isEmpty()) {
            ShowMessageBox(ZEVTranslate("Please type a password."), mtError);
            FPassword->setFocus();
            return false;
        }
        if (FPassword->text() != FPassword2->text()) {
            ShowMessageBox(ZEVTranslate("Password verification error."), mtError);
            FPassword2->setFocus();
            return false;
        }
        // Compared only when SQX header encryption is on; the header password was set in its own
        // dialog and is read from the profile.
        if (SelectedFormat() == jtSQX && FProfile && FProfile->CompHEncrypt &&
            FPassword->text() == FProfile->GetCompHPassword()) {
            ShowMessageBox(ZEVTranslate("Archive and header password must be different."), mtError);
            FPassword->setFocus();
            return false;
        }
    }
    // The edit is checked even when disabled. That does no harm to the presets, as they are 0 or
    // at least 1,457,664.
    const qint64 volume = VolumeDigits(FVolume->text());
    if (volume < 0) {
        ShowMessageBox(ZEVTranslate("Maximum volume size is 4,294,967,295 bytes."), mtError);
        FVolume->setFocus();
        return false;
    }
    // 0 means no spanning and is allowed; 65535 is refused and 65536 passes.
    if (volume >= 1 && volume <= 65535) {
        ShowMessageBox(ZEVTranslate("Minimum volume size is 65536 bytes."), mtError);
        FVolume->setFocus();
        return false;
    }
    return true;
}

// The settings go straight into FProfile on OK, and StoreProfile does not touch them. Cancel
// changes nothing.
void TZEVStoragePage::ZipOptions()
{
    if (SelectedFormat() != jtZip || !FProfile)
        return;
    TZEVZipOptionsDialog dialog(Form ? Form->ProgramSettings : nullptr, this);
    dialog.ForceZip64->setChecked(FProfile->ZipForceZip64);
    // The box is editable, so the stored masks appear even when they are not among its entries.
    dialog.NoCompression->setCurrentText(FProfile->ZipNoCompressionFilters);
    if (dialog.exec() != QDialog::Accepted)
        return;
    FProfile->ZipForceZip64 = dialog.ForceZip64->isChecked();
    FProfile->ZipNoCompressionFilters = dialog.NoCompression->currentText();
}

void TZEVStoragePage::HeaderPassword()
{
    if (!FProfile)
        return;
    TZEVSQXHeaderPasswordDialog dialog(this);
    dialog.Encrypt->setChecked(FProfile->CompHEncrypt);
    dialog.Password->setText(FProfile->GetCompHPassword());
    dialog.Password2->setText(FProfile->GetCompHPassword());
    // Setting the tick in code raises no clicked signal, so the password fields are updated here.
    dialog.EncryptRule();
    if (dialog.exec() != QDialog::Accepted)
        return;
    FProfile->CompHEncrypt = dialog.Encrypt->isChecked();
    // The typed password is kept even with the box cleared.
    FProfile->SetCompHPassword(dialog.Password->text());
}

// The manager gets the page's profile itself, so what it changes there is not undone by this page.
void TZEVStoragePage::PasswordManager()
{
    if (DialogRunners().PasswordManager && FProfile)
        DialogRunners().PasswordManager(FProfile);
}

// ---- dialogs ------------------------------------------------------------------------------------

TZEVZipOptionsDialog::TZEVZipOptionsDialog(TZVBSettings* settings, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmZipOptions"));
    setWindowTitle(ZEVTranslate("Zip Options"));
    auto* layout = new QVBoxLayout(this);
    ForceZip64 = NamedCheckBox(ZEVTranslate("Always create Zip64 archives"), "chkForceZip64", this);
    layout->addWidget(ForceZip64);
    auto* label = ZEVNewLabel(ZEVTranslate("Store these files without compression:"), this);
    NoCompression = List("cbNoCompression", this);
    NoCompression->setEditable(true);
    NoCompression->setInsertPolicy(QComboBox::NoInsert);
    NoCompression->setMinimumContentsLength(40);
    label->setBuddy(NoCompression);
    // Offers the file masks from the program settings as suggestions. With no settings the list is
    // empty, and masks can still be typed.
    if (settings)
        for (int i = 0; i < settings->TemplateFileMasks()->Count(); ++i)
            NoCompression->addItem(settings->TemplateFileMasks()->GetItem(i)->FileExts);
    layout->addWidget(label);
    layout->addWidget(NoCompression);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

TZEVSQXHeaderPasswordDialog::TZEVSQXHeaderPasswordDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSQXHeaderPassword"));
    setWindowTitle(ZEVTranslate("SQX Header Password"));
    auto* layout = new QVBoxLayout(this);
    Encrypt = NamedCheckBox(ZEVTranslate("Encrypt archive header (file names and directories)"), "chkHeaderEncrypt",
                            this);
    layout->addWidget(Encrypt);
    auto* form = new QFormLayout;
    Password = PasswordEdit("edHeaderPassword", this);
    Password2 = PasswordEdit("edHeaderPassword2", this);
    form->addRow(ZEVTranslate("Password:"), Password);
    form->addRow(ZEVTranslate("Re-enter password:"), Password2);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so this connection reaches the override below and its password checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(Encrypt, &QCheckBox::clicked, this, &TZEVSQXHeaderPasswordDialog::EncryptRule);
    // Brings the fields in line with the box, which starts unticked.
    EncryptRule();
    ZEVPlainTextLabels(this);
}

// Public use matters: HeaderPassword calls it after filling the dialog, besides the click on the
// box.
void TZEVSQXHeaderPasswordDialog::EncryptRule()
{
    SetControlEnabled(Password, Encrypt->isChecked());
    SetControlEnabled(Password2, Encrypt->isChecked());
}

// Returning without calling QDialog::accept keeps the dialog open with its text, so the user can
// correct it. With the box cleared the passwords are not compared, not even when they differ.
void TZEVSQXHeaderPasswordDialog::accept()
{
    if (Encrypt->isChecked()) {
        if (Password->text().isEmpty()) {
            ShowMessageBox(ZEVTranslate("Please type a password."), mtError);
            return;
        }
        if (Password->text() != Password2->text()) {
            ShowMessageBox(ZEVTranslate("Password verification error."), mtError);
            return;
        }
    }
    QDialog::accept();
}
