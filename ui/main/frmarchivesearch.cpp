/*
 * Searches a profile's archives for files that match masks and filter options, or for every stored
 * version of one file, and lists the hits for viewing, executing or restoring. Prepare must set
 * the profile before Search does anything. Search goes through the archives one at a time;
 * SearchArchive reads each on a worker thread, which puts hits into a locked queue that the
 * window's thread empties into the list while it serves events. FStop ends the work on both
 * threads, and FSearching keeps the window open and its actions off meanwhile. The rows point at
 * the profile's archive items, so those must outlive the list's contents.
 */
#include "frmarchivesearch.h"
#include "zevmessagebox.h"
#include "ui_frmarchivesearch.h"
#include "zevcommonfiles.h"

#include "dialogrunners.h"
#include "formdesktop.h"
#include "framearchivecontent.h"
#include "zevbglobals.h"
#include "zevbworkerwait.h"

#include "engine/archivers/zevcompressor.h"
#include "engine/ftp/zevftpmanager.h"
#include "engine/profiles/backupsetmanager.h"
#include "platform/filemodes.h"
#include "foundation/zevapplog.h"
#include "foundation/zevcommon.h"
#include "foundation/zevvisibletext.h"
#include "foundation/zevbuidesktop.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevfilemasks.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "archivecontentpaths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevbcatalog.h"
#include "profile/zevbfilters.h"
#include "profile/zevparams.h"
#include "profile/zevstoragepath.h"
#include "ui/controls/zevbuidesktopui.h"
#include "ui/controls/zevbusycursor.h"
#include "ui/controls/zevvirtualtrees.h"
#include "zevplaintext.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMutex>
#include <QStandardItemModel>
#include <QStyle>
#include <QThread>
#include <QTreeView>
#include <exception>
#include <fcntl.h>

namespace pf = zevb::platform;

namespace {

// Must match the order of the header labels and of the cells in AddRows. The column is hidden and
// holds the key by which View, Execute and Restore find the file.
constexpr int kStoredPathColumn = 5;
// Both roles are set on the first cell of a row, so they are read from column 0.
constexpr int kArchiveRole = Qt::UserRole + 1;
constexpr int kSizeRole = Qt::UserRole + 2; // the found file's size in bytes
constexpr qsizetype kRowBatch = 2000; // rows added to the list between two turns of the event loop

QString GroupedNumber(qint64 value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
    // 1234,567 at position 4, then 1,234,567 at position 1. Up to three digits the loop does not
    // run.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

// A result row; shown is the entry's path as a person reads it.
TArchiveSearchHit MakeHit(const QString& shown, const QString& decoded, const QString& stored, qint64 size,
                          uint32_t dosDate, TArchiveItem* archive)
{
    TArchiveSearchHit hit;
    // Only the texts for display pass through VisibleText. The stored path is kept unchanged,
    // because it is compared and looked up exactly as stored.
    hit.NameText = VisibleText(shown);
    hit.SizeText = GroupedNumber(size);
    hit.TypeText = VisibleText(FileTypeName(decoded));
    hit.DateText = QLocale().toString(pf::DosToDateTime(dosDate), QLocale::ShortFormat);
    hit.StoredPath = stored;
    hit.Size = size;
    hit.Archive = archive;
    return hit;
}

// The batch a worker hands to the window.
struct THitQueue {
    QMutex Lock;
    QList<TArchiveSearchHit> Hits;
    QString Error;
    void Push(const TArchiveSearchHit& hit)
    {
        QMutexLocker locker(&Lock);
        Hits << hit;
    }
    // At most limit hits, oldest first.
    QList<TArchiveSearchHit> Take(qsizetype limit)
    {
        QMutexLocker locker(&Lock);
        // A short queue is handed over whole and left empty. With 4500 hits and a limit of 2000,
        // three calls give 2000, 2000 and 500.
        if (Hits.size() <= limit)
            return std::exchange(Hits, {});
        QList<TArchiveSearchHit> taken = Hits.first(limit);
        Hits.remove(0, limit);
        return taken;
    }
    bool IsEmpty()
    {
        QMutexLocker locker(&Lock);
        return Hits.isEmpty();
    }
};

} // namespace

TfrmArchiveSearch::TfrmArchiveSearch(QWidget* parent)
    : QDialog(parent), ui(new Ui::TfrmArchiveSearch), FFilters(std::make_unique<TBackupFilterOptions>()),
      FModel(new QStandardItemModel(this))
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowTitle(ZEVTranslate("Search"));
    FModel->setHorizontalHeaderLabels({ZEVTranslate("Name"), ZEVTranslate("Size"), ZEVTranslate("Type"),
                                       ZEVTranslate("Date"), ZEVTranslate("Archive"), QString()});
    ui->lvResults->setModel(FModel);
    ElidePathColumnsInTheMiddle(ui->lvResults, {0, 4}); // the file name at a long path's end stays
    ui->lvResults->hideColumn(kStoredPathColumn);
    ui->lvResults->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->lvResults->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->lvResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->lvResults->setUniformRowHeights(true); // one text line per row: long lists lay out fast
    const int unit = fontMetrics().averageCharWidth();
    // Widths for an average character of 7 pixels, scaled to the real font: with 14 pixels the
    // name column gets 400 instead of 200.
    const int widths[] = {200, 100, 100, 100, 100};
    for (int c = 0; c < 5; ++c)
        ui->lvResults->setColumnWidth(c, widths[c] * unit / 7);
    // The date column fits a whole date and time of the user's format.
    const QString longestDate =
        QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
    ui->lvResults->setColumnWidth(
        3, qMax(ui->lvResults->columnWidth(3), fontMetrics().horizontalAdvance(longestDate) + unit * 3));
    ui->btnGoToItem->hide();
    ui->btnVersions->hide();
    // The search works with include filters; the exclude filters stay off unless the advanced
    // options turn them on.
    FFilters->GetIncludeFilters()->FiltersEnabled = true;
    FFilters->GetExcludeFilters()->FiltersEnabled = false;

    connect(ui->btnSearch, &QPushButton::clicked, this, [this] { SearchClick(); });
    connect(ui->btnAdvanced, &QPushButton::clicked, this, [this] { AdvancedClick(); });
    connect(ui->btnView, &QPushButton::clicked, this, [this] { ViewClick(); });
    connect(ui->btnExecute, &QPushButton::clicked, this, [this] { ExecuteClick(); });
    connect(ui->btnRestore, &QPushButton::clicked, this, [this] { RestoreClick(); });
    connect(ui->btnClose, &QPushButton::clicked, this, [this] {
        // This path calls done directly and so bypasses the check in reject; it needs its own test
        // for a running search.
        if (!FSearching)
            done(1);
    });
    // Connected after setModel, because setting a model gives the view a new selection model and a
    // connection to the old one would be lost.
    connect(ui->lvResults->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateButtons(); });
    connect(ui->lvResults, &QAbstractItemView::activated, this, [this] {
        if (ui->btnView->isEnabled())
            ViewClick();
    });

    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("pmResults"));
    QAction* view = popup->addAction(ZEVTranslate("View"), this, [this] { ViewClick(); });
    view->setObjectName(QStringLiteral("menuView"));
    view->setShortcut(QKeySequence(Qt::Key_F3));
    QAction* execute = popup->addAction(ZEVTranslate("Execute"), this, [this] { ExecuteClick(); });
    execute->setObjectName(QStringLiteral("menuExecute"));
    QAction* restore = popup->addAction(ZEVTranslate("Restore"), this, [this] { RestoreClick(); });
    restore->setObjectName(QStringLiteral("menuRestore"));
    restore->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    for (QAction* a : popup->actions()) {
        // With the actions also added to the list, F3 and Ctrl+R work without opening the menu,
        // but only while the list has the focus.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        ui->lvResults->addAction(a);
    }
    connect(ui->lvResults, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& at) {
        const bool row = CurrentRow() >= 0;
        for (QAction* a : popup->actions())
            a->setEnabled(row && !FSearching);
        popup->popup(ui->lvResults->viewport()->mapToGlobal(at));
    });

    // The size it opens in without a stored placement; a stored one then overrides it (and grows
    // to it when it was kept at another scale or font size).
    TZEVBUIDesktop* desktop = FormDesktop();
    if (desktop)
        ApplyListViewColumns(desktop, ui->lvResults, QStringLiteral("ZEVB_TVID_ARCHIVESEARCH"));
    // The columns as set, before the last one stretches to the list's width.
    for (int c = 0; c < ui->lvResults->header()->count(); ++c)
        FColumnsWidth += ui->lvResults->header()->sectionSize(c);
    resize(sizeHint());
    if (desktop)
        RestoreFormPlacement(this, desktop->GetWndSearchOpt());
    UpdateButtons();
}

QSize TfrmArchiveSearch::sizeHint() const
{
    // The results list as wide as its columns (with its frame and scroll bar).
    const QTreeView* list = ui->lvResults;
    const int columns = FColumnsWidth + 2 * list->frameWidth() +
                        list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    const QSize layout = QDialog::sizeHint();
    // Replaces the list's own width hint by the width of its columns: a layout of 600 with a list
    // hint of 250 and columns of 700 gives 1050. Narrower columns never shrink the layout, and the
    // result is at least 100 characters by 28 lines.
    return QSize(layout.width() + qMax(0, columns - list->sizeHint().width()), layout.height())
        .expandedTo(QSize(fontMetrics().averageCharWidth() * 100, fontMetrics().height() * 28));
}

TfrmArchiveSearch::~TfrmArchiveSearch()
{
    FStop = true;
    if (TZEVBUIDesktop* desktop = FormDesktop()) {
        // Placement and column widths are read from the live widgets, so this has to happen before
        // ui is deleted.
        StoreFormPlacement(this, desktop->GetWndSearchOpt());
        StoreListViewColumns(desktop, ui->lvResults, QStringLiteral("ZEVB_TVID_ARCHIVESEARCH"));
    }
    delete ui;
}

TBackupSetManager* TfrmArchiveSearch::Manager() const
{
    // A controller set on the dialog goes before the global manager. The result can be null, which
    // callers have to check.
    return Controller ? Controller : GlobalBackupSetManager();
}

void TfrmArchiveSearch::RunSearch(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath)
{
    if (!profile)
        return;
    TfrmArchiveSearch form(QApplication::activeWindow());
    form.Execute(profile, archive, storedPath);
}

void TfrmArchiveSearch::Prepare(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath)
{
    FProfile = profile;
    FArchive = archive;
    FStoredPath = storedPath;
    ui->cboArchives->clear();
    // This entry carries no archive as its data; Search takes the missing pointer as the wish to
    // search them all.
    ui->cboArchives->addItem(ZEVTranslate("<ALL>"));
    TArchiveItems* archives = profile->GetArchiveItems();
    // Runs from the last archive item to the first; Search uses the same order when all are
    // searched.
    for (int i = archives->Count() - 1; i >= 0; --i) {
        TArchiveItem* a = archives->GetItem(i);
        ui->cboArchives->addItem(a->FileName, QVariant::fromValue<QObject*>(a));
        if (a == archive)
            ui->cboArchives->setCurrentIndex(ui->cboArchives->count() - 1);
    }
    if (!archive)
        ui->cboArchives->setCurrentIndex(0);
    // A stored path switches the dialog to listing the versions of that one file. The keyword
    // field then only shows a caption and is locked, as are the advanced options, because neither
    // takes part in the comparison.
    const bool versions = !storedPath.isEmpty();
    if (versions) {
        // The part after the last backslash: docs\a.txt gives a.txt. Without a backslash the index
        // is -1 and the whole path is kept.
        const QString name = storedPath.mid(storedPath.lastIndexOf(QLatin1Char('\\')) + 1);
        ui->edtKeywords->setText(ZEVTranslate("Versions of: ") + name);
    }
    ui->edtKeywords->setEnabled(!versions);
    ui->btnAdvanced->setEnabled(!versions && bool(DialogRunners().FilterOptions));
}

int TfrmArchiveSearch::Execute(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath)
{
    // The rows point at the profile's archive items: a reload after a job's end waits.
    const TProfileReadGuard reading;
    Prepare(profile, archive, storedPath);
    return exec();
}

void TfrmArchiveSearch::closeEvent(QCloseEvent* event)
{
    // A running search is still on the call stack and uses this window between event turns, so
    // closing is refused until it has ended.
    if (FSearching) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmArchiveSearch::reject()
{
    // Escape arrives here rather than at the Close button, so the same refusal is needed.
    if (!FSearching)
        QDialog::reject();
}

void TfrmArchiveSearch::AdvancedClick()
{
    if (!DialogRunners().FilterOptions)
        return;
    bool includeProfile = false;
    // The runner edits the dialog's own filter set in place, so the options stay for later
    // searches in this window.
    DialogRunners().FilterOptions(ZEVTranslate("Advanced Search Options"), FFilters.get(), nullptr, includeProfile);
}

void TfrmArchiveSearch::SearchClick()
{
    // The same button starts and cancels; SetIdle changes its caption to match.
    if (FSearching)
        Cancel();
    else
        Search();
}

void TfrmArchiveSearch::Cancel()
{
    // A second request while the first is taking effect is ignored, so the message appears once
    // per search.
    if (!FSearching || FStop)
        return;
    ui->btnSearch->setEnabled(false);
    // Raised before the message is shown, so the worker can already stop while the user reads it.
    // The button stays disabled until SetIdle enables it again.
    FStop = true;
    ShowMessageBox(ZEVTranslate("Search cancelled by user."), mtWarning);
}

void TfrmArchiveSearch::SetIdle(bool idle)
{
    const bool versions = !FStoredPath.isEmpty();
    ui->cboArchives->setEnabled(idle);
    // In versions mode the keywords and the advanced options stay locked even when idle.
    ui->edtKeywords->setEnabled(idle && !versions);
    ui->btnAdvanced->setEnabled(idle && !versions && bool(DialogRunners().FilterOptions));
    ui->btnClose->setEnabled(idle);
    ui->btnSearch->setEnabled(true);
    ui->btnSearch->setText(idle ? ZEVTranslate("&Search") : ZEVTranslate("&Cancel"));
    UpdateButtons();
}

void TfrmArchiveSearch::Search()
{
    // Event processing during a search can bring control back here, so a second search must not
    // start inside the first.
    if (!FProfile || FSearching)
        return;
    // Execute holds such a guard too; this one covers a search in a window that was only prepared.
    const TProfileReadGuard reading;
    FSearching = true;
    FStop = false;
    TZEVBusyCursor busy;
    SetIdle(false);
    FModel->removeRows(0, FModel->rowCount());
    if (FStoredPath.isEmpty()) {
        // Blank keywords become *.* and are written back to the field, so the user sees what was
        // searched for.
        if (ui->edtKeywords->text().trimmed().isEmpty())
            ui->edtKeywords->setText(QStringLiteral("*.*"));
        TBackupFilterItem* filter = FFilters->GetFirstIncludeFilter();
        filter->MasksEnabled = true;
        TZEVFileMaskCollection* masks = filter->GetMasks();
        // The first mask is reused and overwritten. Adding one per search would leave the masks of
        // earlier searches in force.
        TZEVFileMaskItem* mask = masks->Count() > 0 ? masks->GetItem(0) : masks->Add();
        mask->Title = ZEVTranslate("Search for");
        mask->FileExts = ui->edtKeywords->text().trimmed();
    }
    QList<TArchiveItem*> archives;
    if (auto* chosen = qobject_cast<TArchiveItem*>(ui->cboArchives->currentData().value<QObject*>())) {
        archives << chosen;
    } else {
        TArchiveItems* list = FProfile->GetArchiveItems();
        for (int i = list->Count() - 1; i >= 0; --i)
            archives << list->GetItem(i);
    }
    // SearchArchive returns false only after a stop or an error; an archive whose catalog cannot
    // be loaded is skipped and the next one follows.
    for (TArchiveItem* archive : std::as_const(archives))
        if (FStop || !SearchArchive(archive))
            break;
    ui->sbStatus->showMessage(QString::number(FModel->rowCount()) + ZEVTranslate(" items found"));
    FSearching = false;
    SetIdle(true);
}

bool TfrmArchiveSearch::SearchArchive(TArchiveItem* archive)
{
    TBackupSet* profile = FProfile;
    TBackupSetManager* manager = Manager();
    // Such archives are searched through their own directory listing, so no catalog is loaded or
    // closed for them.
    const bool foreign = archive->ReadByDirectory();
    if (!foreign && manager) {
        int loaded = 0;
        {
            // A catalog that needs a password it does not remember is asked for on this thread.
            QThread* loader = QThread::create([&] { loaded = manager->LoadArchiveCatalog(profile, archive, true); });
            loader->start();
            const std::function<void()> abort = AbortFTPPool(manager->FTPManager());
            // Waits in slices of 20 ms and serves events in between, so the window stays
            // responsive and a click on Cancel can reach FStop. The variable loaded is read only
            // after the thread has ended.
            while (!loader->wait(20)) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                if (FStop)
                    abort(); // an FTP target's catalog download ends at once
            }
            delete loader;
        }
        // The second try runs on the window's thread, where a password can be asked for. It is not
        // made for FTP targets or after a stop.
        if (!loaded && !FStop && profile->TargetLocationType != locFTP)
            loaded = manager->LoadArchiveCatalog(profile, archive, false);
        // Without a catalog the result depends on the stop flag alone: true moves on to the next
        // archive, false ends the search.
        if (!loaded || FStop)
            return !FStop;
    } else if (!foreign) {
        return true;
    }

    THitQueue queue;
    const QString wanted = FStoredPath;
    TBackupFilterOptions* filters = FFilters.get();
    std::atomic<bool>& stop = FStop;
    // Captures this method's locals by reference, which is valid because the method waits for the
    // worker before it returns. BeforeStepWork is called here on the window's thread; only its
    // result runs on the worker. The work must not touch widgets and reports through the queue
    // alone.
    auto work = [&, before = BeforeStepWork()] {
        if (before)
            before(stop);
        // An exception leaving the thread's function would end the program, so all are caught here
        // and passed on as text.
        try {
            TZEVBFilterOptionsList list;
            list.ItemOptions = filters; // evaluated as the only filter set
            auto test = [&](const QString& decoded, qint64 size, int dosDate, const QString& stored) {
                // In versions mode the exact stored path decides, and name masks, size and date
                // filters are not consulted.
                if (!wanted.isEmpty())
                    return stored == wanted;
                TZEVBFileProperties file;
                file.Path = decoded;
                file.Size = size;
                file.Date = pf::DateTimeToTDateTime(pf::DosToDateTime(uint32_t(dosDate)));
                QString reason;
                int excluded = 0;
                return TBackupSetManager::IsFileIncluded(&list, file, reason, excluded) == 1;
            };
            if (foreign) {
                std::unique_ptr<TZEVCompressor> compressor = TBackupSetManager::OpenArchiveCompressor(profile, archive);
                // An archive that cannot be opened yields no hits and no error, so the search goes
                // on with the next one.
                if (!compressor)
                    return;
                TZEVArchiveFiles files;
                compressor->ListFiles(QStringLiteral("*"), &files);
                for (int i = 0; i < files.Count() && !stop; ++i) {
                    const TZEVArchiveItem* entry = files.GetItem(i);
                    // Entry names get backslashes as separators, which also lets the next test
                    // recognise folder entries by a trailing one. With no catalog, this name
                    // serves as both the decoded and the stored path.
                    const QString name = QString(entry->Path).replace(QLatin1Char('/'), QLatin1Char('\\'));
                    if (name.isEmpty() || name.endsWith(QLatin1Char('\\')))
                        continue;
                    if (test(name, qint64(entry->UncompressedSize), int(entry->LastModifiedFileDate), name))
                        queue.Push(MakeHit(ArchiveEntryShownPath(profile, name, true), name, name,
                                           qint64(entry->UncompressedSize),
                                           uint32_t(entry->LastModifiedFileDate), archive));
                }
                TBackupSetManager::CloseArchiveCompressor(std::move(compressor), archive->AIType);
                return;
            }
            TZEVBFileCatalog* table = archive->Catalog()->CIncluded();
            auto query = table->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName);
            while (!stop) {
                std::unique_ptr<TZEVBFileInfoV2> row = table->ReadRow(query.get(), true);
                if (!row)
                    break;
                // The filters work on the source path, so the stored path is decoded first;
                // versions mode still compares the stored one.
                TZEVBStoragePathData data;
                data.StoredPath = row->Path;
                data.IsFolder = 0;
                data.Profile = profile;
                DecodeStoragePath(data);
                if (test(data.SourcePath, row->Size, row->FileDate, row->Path)) {
                    // A row without a display path is left out, even if it matched.
                    const QString display = StoragePathToDisplayPath(profile, row->Path);
                    if (!display.isEmpty())
                        queue.Push(MakeHit(ShownDisplayPath(display), data.SourcePath, row->Path, row->Size,
                                           uint32_t(row->FileDate), archive));
                }
                // Reached for matches and misses alike; a path through the loop that skipped it
                // would not move the query on.
                query->Next();
            }
        } catch (const std::exception& e) {
            QMutexLocker locker(&queue.Lock);
            queue.Error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            QMutexLocker locker(&queue.Lock);
            queue.Error = ZEVTranslate("Unknown error");
        }
    };
    // The list takes the found rows a batch at a time, between which the window serves its
    // events; a stopped search shows no more of them.
    QThread* worker = QThread::create(work);
    worker->start();
    // Hits are added while the worker is still reading, so the first ones appear early. After a
    // stop the queue is no longer taken from.
    while (!worker->wait(20)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!FStop)
            AddRows(queue.Take(kRowBatch));
    }
    delete worker;
    // Shows what the worker left behind, again in batches with event turns between them, so a long
    // remainder does not freeze the window and can still be cancelled.
    while (!FStop && !queue.IsEmpty()) {
        AddRows(queue.Take(kRowBatch));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Closed only after the worker has ended, because its query reads from this catalog.
    if (!foreign && archive->Catalog())
        archive->Catalog()->CloseCatalogFile();
    // Read without the lock, as the worker is gone. Hits found before the error are already in the
    // list; the error is logged and ends the whole search, not just this archive.
    if (!queue.Error.isEmpty()) {
        const QString text = ZEVTranslate("Search failed") + QStringLiteral(": ") + archive->FileName +
                             QStringLiteral(": ") + queue.Error;
        if (zevbmain::AppLog)
            zevbmain::AppLog->Add(text, 2);
        ui->sbStatus->showMessage(text);
        FStop = true;
        return false;
    }
    return !FStop;
}

void TfrmArchiveSearch::AddRows(const QList<TArchiveSearchHit>& hits)
{
    if (hits.isEmpty())
        return;
    for (const TArchiveSearchHit& hit : hits) {
        QList<QStandardItem*> row;
        // Names are shown with their hidden characters made visible; the hidden stored path
        // column keeps the name as stored.
        row << new QStandardItem(hit.NameText);
        auto* size = new QStandardItem(hit.SizeText);
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row << size;
        row << new QStandardItem(hit.TypeText);
        row << new QStandardItem(hit.DateText);
        row << new QStandardItem(VisibleText(hit.Archive->FileName));
        row << new QStandardItem(hit.StoredPath);
        // Stored as a QObject pointer because RowArchive reads it back as one and casts it; the
        // row does not own the archive.
        row.first()->setData(QVariant::fromValue<QObject*>(hit.Archive), kArchiveRole);
        row.first()->setData(qint64(hit.Size), kSizeRole);
        FModel->appendRow(row);
    }
    ui->sbStatus->showMessage(QString::number(FModel->rowCount()) + ZEVTranslate(" items found"));
}

int TfrmArchiveSearch::CurrentRow() const
{
    const QModelIndex index = ui->lvResults->currentIndex();
    // -1 stands for no current row. RowArchive and RowStoredPath accept it and return null or an
    // empty string.
    return index.isValid() ? index.row() : -1;
}

TArchiveItem* TfrmArchiveSearch::RowArchive(int row) const
{
    QStandardItem* item = FModel->item(row, 0);
    return item ? qobject_cast<TArchiveItem*>(item->data(kArchiveRole).value<QObject*>()) : nullptr;
}

QString TfrmArchiveSearch::RowStoredPath(int row) const
{
    QStandardItem* item = FModel->item(row, kStoredPathColumn);
    return item ? item->text() : QString();
}

void TfrmArchiveSearch::UpdateButtons()
{
    const int row = CurrentRow();
    TArchiveItem* archive = row >= 0 ? RowArchive(row) : nullptr;
    // Viewing and executing need an archive from which single files can be fetched; restoring
    // needs only an archive.
    const bool single = archive && FProfile && FProfile->CanFetchSingleFiles(archive);
    ui->btnRestore->setEnabled(archive && !FSearching);
    ui->btnView->setEnabled(single && !FSearching);
    ui->btnExecute->setEnabled(single && !FSearching);
}

void TfrmArchiveSearch::ViewClick()
{
    // What the engine asks meanwhile opens over this window.
    const TZEVBoxesOver over(this);
    const int row = CurrentRow();
    TArchiveItem* archive = RowArchive(row);
    // Repeated here because the popup menu and F3 do not depend on the View button's state. It
    // also has to precede the use of the row's cells, which do not exist for row -1.
    if (!archive || !Manager() || !FProfile->CanFetchSingleFiles(archive))
        return;
    const QString stored = RowStoredPath(row);
    const QString local = ExtractBehindProgress(archive, stored, FModel->item(row, 0)->text());
    if (!local.isEmpty() && Manager()->Owner())
        Manager()->Owner()->ViewItem(local, FProfile, stored, archive);
}

QString TfrmArchiveSearch::ExtractBehindProgress(TArchiveItem* archive, const QString& storedPath,
                                                 const QString& shownPath)
{
    // Used without a null check, so callers must have tested Manager() before.
    TBackupSetManager* manager = Manager();
    TBackupSet* profile = FProfile;
    QString local;
    // An FTP target's file comes over the pool's connection; password prompts come back here.
    TZEVFTPManager* pool = manager->FTPManager();
    QString unreachable;
    QString failure;
    RunNetworkStep(this, ZEVTranslate("Please wait..."), [&](std::atomic<bool>& cancel) {
        local = manager->ExtractForViewing(profile, archive, nullptr, true, storedPath, cancel, failure);
        // The pool's last error counts only for an FTP target, when no file came back and the user
        // did not cancel; otherwise it could be unrelated to this step.
        if (local.isEmpty() && profile->TargetLocationType == locFTP && pool && !cancel.load())
            unreachable = QString::fromUtf8(pool->LastError());
    }, AbortFTPPool(pool));
    // At most one message appears, and the connection error goes before the extraction failure.
    // The caller gets an empty path in either case and must not go on.
    if (!unreachable.isEmpty())
        ShowMessageBox(unreachable, mtWarning);
    else if (local.isEmpty() && !failure.isEmpty())
        ShowMessageBox(shownPath + QStringLiteral("\r\n\r\n") + failure, mtWarning);
    return local;
}

void TfrmArchiveSearch::ExecuteClick()
{
    const TZEVBoxesOver over(this);
    const int row = CurrentRow();
    TArchiveItem* archive = RowArchive(row);
    if (!archive || !Manager() || !FProfile->CanFetchSingleFiles(archive))
        return;
    const QString local = ExtractBehindProgress(archive, RowStoredPath(row), FModel->item(row, 0)->text());
    if (local.isEmpty())
        return;
    // An extracted copy is never made executable.
    (void)pf::SetModeAt(AT_FDCWD, QFile::encodeName(pf::NativePath(local)), 0600);
    // Opened only after the mode is set: 0600 lets the owner read and write and gives nobody the
    // right to execute.
    Manager()->OpenFileWithShell(local);
}

void TfrmArchiveSearch::RestoreClick()
{
    const TZEVBoxesOver over(this);
    const int row = CurrentRow();
    TArchiveItem* archive = RowArchive(row);
    if (archive && Manager())
        Manager()->QuickRestore(FProfile, archive, RowStoredPath(row),
                                FModel->item(row, 0)->data(kSizeRole).toLongLong());
}
