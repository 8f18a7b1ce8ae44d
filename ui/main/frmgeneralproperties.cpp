/*
 * Shows the properties of an object as caption and value rows and, for an archive, its volumes and
 * an editable comment. Run builds the window from a request, adds the rows, sets the archive and
 * starts the modal loop; showEvent then decides which tabs apply and fills them. The constructor
 * creates all pages up front, so showEvent only inserts or removes tabs. The profile and archive
 * are held as guarded pointers, because they can be freed while the window is open; SaveComment
 * finds the archive again by its file name.
 */
#include "frmgeneralproperties.h"

#include "zevbdatamodule.h"
#include "zevimagelist.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbuidesktop.h"
#include "foundation/zevcommon.h"
#include "foundation/zevxmlitems.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "zevplaintext.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Gives null when there are no program settings. The constructor then leaves the window's position
// alone, and done stores none.
TZEVBUIDesktop* Desktop()
{
    TZVBSettings* settings = GlobalProgramSettings();
    return settings ? settings->CurrentDesktop() : nullptr;
}
} // namespace

TfrmGeneralProperties::TfrmGeneralProperties(QWidget* owner, int iconIndex, const QString& title) : QDialog(owner)
{
    setObjectName(QStringLiteral("frmGeneralProperties"));
    setWindowTitle(ZEVTranslate("Properties"));
    auto* layout = new QVBoxLayout(this);
    FPages = new QTabWidget(this);
    FPages->setObjectName(QStringLiteral("pcProperties"));
    layout->addWidget(FPages);

    // General: the rows sit at fixed places below the icon and the title.
    FGeneral = new QWidget(FPages);
    FGeneral->setObjectName(QStringLiteral("tsGeneral"));
    auto* icon = ZEVNewLabel(FGeneral);
    icon->setObjectName(QStringLiteral("imgIcon"));
    icon->setGeometry(8, 8, 32, 32);
    // An index below 0 or equal to 255 means no icon. The label also stays empty when the data
    // module or its big image list does not exist.
    if (TZEVBDataModule* dm = TZEVBDataModule::Instance())
        if (TZEVImageList* big = dm->ImageListBig(); big && iconIndex >= 0 && iconIndex != 255)
            icon->setPixmap(big->Pixmap(iconIndex));
    auto* titleEdit = new QLineEdit(title, FGeneral);
    titleEdit->setObjectName(QStringLiteral("edtTitle"));
    titleEdit->setReadOnly(true);
    titleEdit->setGeometry(50, 12, 280, titleEdit->sizeHint().height());
    FGeneral->setMinimumSize(340, kFirstTop + 20);
    FPages->addTab(FGeneral, ZEVTranslate("General"));

    FVolumesPage = new QWidget(FPages);
    FVolumesPage->setObjectName(QStringLiteral("tsVolumes"));
    auto* volumes = new QVBoxLayout(FVolumesPage);
    FRatio = new QProgressBar(FVolumesPage);
    FRatio->setObjectName(QStringLiteral("pbCompression"));
    FRatio->setRange(0, 100);
    volumes->addWidget(FRatio);
    FVolumes = new QTreeWidget(FVolumesPage);
    FVolumes->setObjectName(QStringLiteral("lvArchiveVolumes"));
    FVolumes->setRootIsDecorated(false);
    FVolumes->setHeaderLabels({ZEVTranslate("File name"), ZEVTranslate("Size (bytes)")});
    FVolumes->header()->resizeSection(0, 160);
    FVolumes->header()->resizeSection(1, 88);
    volumes->addWidget(FVolumes);

    FCommentPage = new QWidget(FPages);
    FCommentPage->setObjectName(QStringLiteral("tsComment"));
    auto* comment = new QVBoxLayout(FCommentPage);
    FComment = new QPlainTextEdit(FCommentPage);
    FComment->setObjectName(QStringLiteral("mArchiveComment"));
    comment->addWidget(FComment);
    FSave = new QPushButton(ZEVTranslate("Save"), FCommentPage);
    FSave->setObjectName(QStringLiteral("btnSaveComment"));
    FSave->setEnabled(false);
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch();
    saveRow->addWidget(FSave);
    comment->addLayout(saveRow);
    // Typing enables Save only when the request allows saving. The flag is read at each change, so
    // Run can still set it after construction.
    connect(FComment, &QPlainTextEdit::textChanged, this, [this] { FSave->setEnabled(SaveCommentAllowed); });
    connect(FSave, &QPushButton::clicked, this, [this] { SaveComment(); });

    // Volumes and Comment join the pages when an archive asks for them.
    FVolumesPage->hide();
    FCommentPage->hide();

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(ZEVTranslate("Close"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);

    // A stored position of 0, 0 counts as none and leaves the placement to Qt; one coordinate
    // other than 0 is enough to use both.
    if (TZEVBUIDesktop* desktop = Desktop(); desktop && (desktop->WPropertiesTop || desktop->WPropertiesLeft))
        move(desktop->WPropertiesLeft, desktop->WPropertiesTop);
}

// Each row is placed from the bottom of the one before it. The first row starts at 60 and is 18
// high, so the second starts at 60 + 18 + 4 = 82. If that one has neither caption nor value it is
// a spacer 1 high, and the third row starts at 82 + 1 + 4 = 87.
void TfrmGeneralProperties::AddProperty(const QString& caption, const QString& value)
{
    int top = kFirstTop;
    if (!FRows.isEmpty()) {
        const TRow& last = FRows.last();
        top = last.Caption->y() + last.Caption->height() + kRowGap;
    }
    const int height = caption.isEmpty() && value.isEmpty() ? kSpacerHeight : kRowHeight;
    TRow row;
    row.Caption = ZEVNewLabel(caption, FGeneral);
    row.Caption->setObjectName(QStringLiteral("lblProperty%1").arg(FRows.size()));
    row.Caption->setGeometry(8, top, 120, height);
    row.Value = new QLineEdit(value, FGeneral);
    row.Value->setObjectName(QStringLiteral("edtProperty%1").arg(FRows.size()));
    row.Value->setReadOnly(true);
    row.Value->setFrame(false);
    row.Value->setStyleSheet(QStringLiteral("background: transparent;"));
    row.Value->setGeometry(130, top, 200, height);
    // Puts the cursor at the start, so a value too long for the field shows its beginning.
    row.Value->setCursorPosition(0);
    FRows << row;
    // The rows have fixed positions and no layout, so the page must be told how tall it has
    // become. A single row gives 60 + 18 + 8 = 86.
    FGeneral->setMinimumSize(340, top + height + 8);
}

// Must run before the window is shown, because showEvent picks the tabs from the archive. The file
// name is copied because FArchive turns null when its object is freed. A null archive leaves the
// name empty, and SaveComment then does nothing.
void TfrmGeneralProperties::SetArchive(TBackupSet* profile, TArchiveItem* archive)
{
    FProfile = profile;
    FArchive = archive;
    FArchiveName = archive ? archive->FileName : QString();
}

void TfrmGeneralProperties::showEvent(QShowEvent* event)
{
    // Pages that do not apply leave the control; General is active.
    const bool archive = !FArchive.isNull();
    const bool compressed = archive && FArchive->IsCompressed();
    for (auto [page, wanted] : {std::pair<QWidget*, bool>{FVolumesPage, compressed}, {FCommentPage, archive}})
        if (!wanted && FPages->indexOf(page) >= 0) {
            // Removing a tab does not delete its page. The page stays a child of the tab widget,
            // so it is hidden and can be inserted again by a later show.
            FPages->removeTab(FPages->indexOf(page));
            page->hide();
        }
    if (compressed && FPages->indexOf(FVolumesPage) < 0)
        FPages->insertTab(1, FVolumesPage, ZEVTranslate("Volumes"));
    if (archive && FPages->indexOf(FCommentPage) < 0)
        FPages->addTab(FCommentPage, ZEVTranslate("Comment"));
    if (compressed) {
        // The bar ignores values outside its range of 0 to 100, so a percentage beyond either end
        // is pulled to that end first.
        FRatio->setValue(qBound(0, FArchive->GetCompressionPercent(), 100));
        FVolumes->clear();
        auto add = [this](const QString& name, qint64 size) {
            auto* item = new QTreeWidgetItem(FVolumes, {name, FormatThousands(QStringLiteral(","), size)});
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        };
        TZEVBFileCatalog* list = FArchive->GetArchiveVolumeCollection();
        // An archive split into volumes gets one row for each entry of its collection. Without a
        // volume size or a collection, the archive file itself is the only row.
        if (FArchive->VolumeSize != 0 && list) {
            for (int i = 0; i < list->Count(); ++i)
                add(list->GetItem(i)->Path, list->GetItem(i)->Size);
        } else {
            add(FArchive->FileName, FArchive->CompressedSize);
        }
    }
    if (archive) {
        // Filling in the stored comment is not an edit. With the signals blocked textChanged does
        // not run, and Save starts out disabled.
        const QSignalBlocker block(FComment);
        FComment->setPlainText(FArchive->GetComment()->Items().join(QLatin1Char('\n')));
        FSave->setEnabled(false);
    }
    FPages->setCurrentWidget(FGeneral);
    QDialog::showEvent(event);
}

void TfrmGeneralProperties::done(int result)
{
    // Accepting, Escape and closing the window all pass through done, so this one place stores the
    // position for the next window.
    if (TZEVBUIDesktop* desktop = Desktop()) {
        desktop->WPropertiesTop = y();
        desktop->WPropertiesLeft = x();
    }
    QDialog::done(result);
}

void TfrmGeneralProperties::SaveComment()
{
    if (FArchiveName.isEmpty())
        return;
    if (!FProfile) {
        ShowMessageBox(ZEVTranslate("Cannot save comment."), mtError);
        return;
    }
    // The checks run before the record is touched: a profile that is in use gets a message and
    // keeps its old comment.
    FProfile->CheckInUse();
    if (FProfile->IsBusy()) {
        if (TBackupSetManager* manager = GlobalBackupSetManager())
            manager->ShowProfileInUse(FProfile, ZEVTranslate("Cannot save comment."));
        else
            ShowMessageBox(ZEVTranslate("Cannot save comment."), mtWarning);
        return;
    }
    // A job's end reloads the profile's records and frees the one this window was given.
    if (!FArchive) {
        // The lookup by name searches the profile's records, so they are loaded first when the
        // profile does not have them.
        if (!FProfile->DataLoaded)
            FProfile->LoadProfileData();
        FArchive = FProfile->FindArchiveItem(FArchiveName);
        if (!FArchive) {
            ShowMessageBox(ZEVTranslate("Cannot save comment.") + QStringLiteral("\r\n") + FArchiveName, mtError);
            return;
        }
    }
    // The reverse of the join in showEvent: each line of the text becomes one item of the comment.
    FArchive->GetComment()->SetItems(FComment->toPlainText().split(QLatin1Char('\n')));
    if (!FProfile->SaveProfile()) {
        const QString reason = FProfile->LastSaveResult() == TBackupSet::TSaveResult::InUse
                                   ? ZEVTranslate("The profile is in use.")
                                   : ZEVTranslate("The profile file cannot be written.");
        // Returning here leaves Save enabled, so the user can try again without having to change
        // the text.
        ShowMessageBox(ZEVTranslate("Cannot save comment.") + QStringLiteral("\r\n") + reason, mtError);
        return;
    }
    ShowMessageBox(ZEVTranslate("Comment saved."), mtInformation);
    FSave->setEnabled(false);
}

void TfrmGeneralProperties::Run(const TZEVBPropertiesRequest& request, QWidget* owner)
{
    TfrmGeneralProperties window(owner, request.IconIndex, request.Title);
    for (const auto& line : request.Lines)
        window.AddProperty(line.first, line.second);
    window.SaveCommentAllowed = request.SaveCommentAllowed;
    // The casts give null for an object of another type, and a null archive leaves the window with
    // its General page only.
    window.SetArchive(qobject_cast<TBackupSet*>(request.Profile), qobject_cast<TArchiveItem*>(request.Archive));
    window.exec();
}
