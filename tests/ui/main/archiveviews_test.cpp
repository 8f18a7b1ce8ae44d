// The archives view and the archive content view over archives that real backups wrote (ZIP,
// flat, a full archive with an increment), a foreign archive made by the zip program, a missing
// archive and an unreachable FTP server; the grouping rules with an injected clock; the
// properties window and the two view-mode dialogs.
#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "framearchivecontent.h"
#include "framearchives.h"
#include "frmarchivedelete.h"
#include "frmarchivesviewsettings.h"
#include "frmgeneralproperties.h"
#include "frmmain.h"
#include "mainhooks.h"
#include "shownitemtext.h"
#include "zevbglobals.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevgroupboxwidget.h"
#include "zevvirtualtrees.h"
#include "zevbworkerwait.h"

#include "../../engine/jobs_backuprun_util.h"
#include "../../engine/jobs_testutil.h"
#include "../programharness.h"
#include "tests/common/handmadezip.h"

#include "engine/ftp/zevftpmanager.h"
#include "foundation/zevapplog.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevftpdefs.h"
#include "foundation/zevcommon.h"
#include "platform/dostime.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"

#include <QAction>
#include <QAbstractButton>
#include <QDirIterator>
#include <QDeadlineTimer>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTreeWidget>

namespace archiveviews_test {

using namespace jobtest;
using namespace zvbdefs;
namespace pf = zevb::platform;

namespace {

constexpr qint64 kMB = 1048576;

// Clicks the named button of the next dialog of that object name as soon as it opens.
void AnswerDialog(const QString& objectName, const QString& button, std::function<void(QDialog*)> before = {})
{
    QTimer::singleShot(0, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog && dialog->objectName() == objectName && dialog->isVisible()) {
                if (before)
                    before(dialog);
                if (auto* b = dialog->findChild<QPushButton*>(button))
                    b->click();
                return;
            }
        }
        AnswerDialog(objectName, button, before);
    });
}

// ---- grouping -------------------------------------------------------------------------------------

TEST(ArchiveGrouping, AgeGroupsRoundTheDayDifferenceHalfToEven)
{
    const QDateTime now(QDate(2026, 6, 15), QTime(10, 0));
    struct TCase {
        QDateTime Made;
        QString Group;
        int Order;
    };
    const QList<TCase> cases{
        {now.addSecs(-13 * 3600), "Yesterday", 5},           // same calendar day, rounds to 1
        {now.addSecs(30 * 60), "Today", 6},                  // in the future, rounds to 0
        {now.addDays(2), "Older than 60 days", 1},           // two days ahead
        {now.addSecs(-12 * 3600), "Today", 6},               // 0.5 goes to the even 0
        {now.addSecs(-36 * 3600), "Last 7 days", 4},         // 1.5 goes to the even 2
        {now.addDays(-7), "Last 7 days", 4},
        {now.addDays(-8), "Last 30 days", 3},
        {now.addDays(-60), "Last 60 days", 2},
        {now.addDays(-61), "Older than 60 days", 1},
    };
    for (const TCase& c : cases) {
        TArchiveGrouper grouper(1, 0, now);
        int order = -1;
        bool over = false;
        EXPECT_EQ(grouper.Group(int(pf::DateTimeToDos(c.Made)), 10, order, over), c.Group)
            << c.Made.toString().toStdString();
        EXPECT_EQ(order, c.Order);
    }
    TArchiveGrouper days(2, 0, now), months(3, 0, now), years(4, 0, now), none(0, 0, now);
    int order = 0;
    bool over = false;
    const int made = int(pf::DateTimeToDos(QDateTime(QDate(2025, 3, 7), QTime(1, 2))));
    EXPECT_EQ(days.Group(made, 1, order, over), "2025/03/07");
    EXPECT_EQ(months.Group(made, 1, order, over), "2025/03");
    EXPECT_EQ(years.Group(made, 1, order, over), "2025");
    EXPECT_TRUE(none.Group(made, 1, order, over).isEmpty());
}

TEST(ArchiveGrouping, SizeSetsStartANewSetWhenTheLimitWouldBePassed)
{
    TArchiveGrouper grouper(5, 700 * kMB, QDateTime::currentDateTime());
    const QString limit = FormatFileSize(0, nullptr, 700 * kMB);
    QStringList captions;
    QList<bool> over;
    for (qint64 size : {400, 200, 300, 800}) {
        int order = 0;
        bool o = false;
        captions << grouper.Group(0, size * kMB, order, o);
        over << o;
    }
    EXPECT_EQ(captions, QStringList({"Set 001 - " + limit, "Set 001 - " + limit, "Set 002 - " + limit,
                                     "Set 003 - " + limit}));
    EXPECT_EQ(over, QList<bool>({false, false, false, true}));
}

// ---- the views over real archives ------------------------------------------------------------------

class ArchiveViewsTest : public JobFixture {
protected:
    ControllerHolder Holder;
    TZEVBDataModule Images;
    std::shared_ptr<TZEVHeadlessMessageBox> Boxes = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList Shown;
    QList<TZEVBPropertiesRequest> Properties;

    void SetUp() override
    {
        JobFixture::SetUp();
        DialogRunners() = TZEVBDialogRunners();
        DialogRunners().ShowProperties = [this](const TZEVBPropertiesRequest& r) { Properties << r; };
        Boxes->SetSink([this](const QString&, const QString& text, int, int) { Shown << text; });
        SetMessageBoxHandler(Boxes);
    }
    void TearDown() override
    {
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        DialogRunners() = TZEVBDialogRunners();
        JobFixture::TearDown();
    }

    // A source tree with the two files of the edge case, case twins and a non-ASCII name.
    void MakeSources()
    {
        Write("src/Data/a.txt", "alpha");
        Write("src/Data/b.txt", "bravo!");
        Write("src/Docs/x.txt", "x");
        Write("src/docs/y.txt", "yy");
        Write(QString::fromUtf8("src/Ünïcode: name.txt"), "u");
    }

    QString Profile(TZEVBStorageType storage = storeCompress)
    {
        return MakeProfile(QStringLiteral("p"), [&](TBackupSet& set) {
            TBackupItem* item = set.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(Win(QStringLiteral("src")));
            set.SetTargetDir(Win(QStringLiteral("target")));
            set.ArchiveStorageType = storage;
            set.JobType = storage == storeCompress ? jtZip : set.JobType;
            set.ArchiveExtension = "zip";
        });
    }

    // The profile keeps a copy of each run's log beside its archive.
    void KeepLogCopyBeside(const QString& profile)
    {
        TBackupSet set(profile, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData());
        set.LogFormat = logfText;
        set.LogToFileTargetEnabled = true;
        ASSERT_TRUE(set.SaveProfile());
    }

    void Run(const QString& profile, uint8_t backupType = 3)
    {
        RealOwner owner;
        ASSERT_TRUE(RunRealJob(owner, profile, jkBackup, TempRoot(), backupType));
        ASSERT_EQ(owner.Result, 0) << owner.TextLog.join('\n').toStdString();
    }

    std::unique_ptr<TBackupSet> Load(const QString& profile)
    {
        auto set = std::make_unique<TBackupSet>(profile, TBackupSet::cmLoad);
        EXPECT_TRUE(set->LoadProfileData());
        return set;
    }

    // A full ZIP backup of the source tree into "target", the profile's file name; with a
    // password the archive is enciphered and the password not kept.
    QString BackedUpZip(const QString& name, const QString& password = QString())
    {
        MakeSources();
        const QString file = MakeProfile(name, [&](TBackupSet& set) {
            TBackupItem* item = set.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(Win(QStringLiteral("src")));
            set.SetTargetDir(Win(QStringLiteral("target")));
            set.ArchiveStorageType = storeCompress;
            set.JobType = jtZip;
            set.ArchiveExtension = "zip";
            if (!password.isEmpty()) {
                set.CompEncrypt = true;
                set.SetCompPassword(password);
                set.SaveArchivePasswords = false;
            }
        });
        Run(file, bkFull);
        return file;
    }

    // A content frame on a controller of the test's own (whose owner answers the prompts).
    static std::unique_ptr<TframeArchiveContent> ContentFrameOn(TBackupSetManager& controller)
    {
        auto frame = std::make_unique<TframeArchiveContent>();
        frame->Controller = &controller;
        frame->UseOwnViewSettings = true;
        frame->Init();
        return frame;
    }

    std::unique_ptr<TframeArchives> ArchivesFrame(int mode)
    {
        auto frame = std::make_unique<TframeArchives>();
        frame->Controller = Holder.Controller.get();
        frame->UseOwnViewSettings = true;
        frame->Init();
        frame->ViewSettings()->GroupByMode = mode;
        frame->resize(700, 260);
        return frame;
    }

    std::unique_ptr<TframeArchiveContent> ContentFrame()
    {
        auto frame = std::make_unique<TframeArchiveContent>();
        frame->Controller = Holder.Controller.get();
        frame->UseOwnViewSettings = true;
        frame->Init();
        frame->resize(700, 360);
        return frame;
    }

    // The content view over the outside archive target/<name> of a new profile (kept in set);
    // nullptr when it does not open.
    std::unique_ptr<TframeArchiveContent> OutsideArchiveFrame(const QString& name, TZVBAItemType type,
                                                              std::unique_ptr<TBackupSet>& set)
    {
        set = Load(MakeProfile(QStringLiteral("v"),
                               [&](TBackupSet& s) { s.SetTargetDir(Win(QStringLiteral("target"))); }));
        TArchiveItem* archive = set->GetArchiveItems()->Add();
        archive->FileName = name;
        archive->ThirdPartyArchive = true;
        archive->StorageType = storeCompress;
        archive->AIType = type;
        auto frame = ContentFrame();
        frame->AcceptForeign = true;
        if (!frame->OpenArchive(set.get(), archive))
            return nullptr;
        return frame;
    }

    QStringList Viewed()
    {
        QStringList calls;
        for (const QString& call : Holder.Owner.Calls())
            if (call.startsWith("ViewItem "))
                calls << call;
        return calls;
    }

    // Views the entry of that key and presses Cancel as soon as the progress shows (the step is
    // held until then, so the extraction starts cancelled); nothing may be viewed, shown or left
    // in the temporary folder. The bytes the process wrote meanwhile.
    qint64 ViewAndCancel(TframeArchiveContent* frame, const QString& key)
    {
        // What the extraction left in the process's temporary folder.
        auto leftOver = [&] {
            QStringList files;
            for (QDirIterator it(pf::PrivateTempRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                 it.hasNext();)
                if (const QString path = it.next(); QFileInfo(path).fileName().startsWith(key))
                    files << path;
            return files;
        };
        auto written = [] {
            QFile io(QStringLiteral("/proc/self/io"));
            if (!io.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray& line : io.readAll().split('\n'))
                if (line.startsWith("wchar:"))
                    return line.mid(6).trimmed().toLongLong();
            return qint64(-1);
        };
        EXPECT_NE(frame->NodeByKey(key), nullptr);
        frame->Tree()->SetFocusedNode(frame->NodeByKey(key));
        SetBeforeStepWork([](std::atomic<bool>& cancel) {
            for (QDeadlineTimer deadline(60000); !cancel.load() && !deadline.hasExpired();)
                QThread::msleep(2);
        });
        QTimer press;
        press.setInterval(5);
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (QWidget* dialog = RunningProgressDialog())
                if (auto* cancel = dialog->findChild<QAbstractButton*>(QStringLiteral("btnCancel"))) {
                    cancel->click();
                    press.stop();
                }
        });
        press.start();
        Shown.clear();
        const QStringList before = leftOver(); // the folder is shared with other runs
        const qsizetype viewed = Viewed().size();
        const qint64 start = written();
        frame->ViewClick();
        const qint64 bytes = written() - start;
        SetBeforeStepWork({});
        EXPECT_FALSE(press.isActive()) << "Cancel was never pressed";
        EXPECT_EQ(Viewed().size(), viewed) << Viewed().join('\n').toStdString();
        EXPECT_EQ(leftOver(), before);
        EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
        return bytes;
    }

    static QStringList ChildCaptions(const TZEVTreeNode* node)
    {
        QStringList out;
        for (int i = 0; node && i < node->ChildCount(); ++i)
            out << node->Child(i)->Data.Caption;
        out.sort();
        return out;
    }

    static QString FolderOf(const QString& path) { return path.left(path.lastIndexOf('\\') + 1); }

    // An archive of the profile (a stub file in its target) with a new, empty catalog.
    TArchiveItem* CatalogArchive(TBackupSet* set, const QString& name)
    {
        TArchiveItem* archive = set->GetArchiveItems()->Add();
        archive->FileName = name;
        archive->StorageType = storeCompress;
        Write("target/" + name, "stub");
        return archive->Catalog()->CreateCatalogFile(Win("catalog.acd")) ? nullptr : archive;
    }

    // The stored path of the loaded catalog's included row that ends with suffix.
    static QString IncludedPath(TArchiveItem* archive, const QString& suffix)
    {
        TZEVBFileCatalog* table = archive->Catalog()->CIncluded();
        if (!table->Database)
            return QString();
        auto query = table->Database->OpenQuery(QStringLiteral("SELECT * FROM ") + table->TableName);
        while (auto row = table->ReadRow(query.get(), true)) {
            if (row->Path.endsWith(suffix))
                return row->Path;
            query->Next();
        }
        return QString();
    }
};

TEST_F(ArchiveViewsTest, ArchivesOfRealBackupsAreListedGroupedAndDeletedWithTheirChain)
{
    MakeSources();
    const QString file = Profile();
    Run(file, bkFull);
    Write("src/Data/a.txt", "alpha changed");
    Run(file, bkIncremental);
    Write("src/Data/b.txt", "bravo changed");
    Run(file, bkIncremental);
    auto set = Load(file);
    ASSERT_EQ(set->GetArchiveItems()->Count(), 3);

    auto frame = ArchivesFrame(1);
    const QDateTime now = QDateTime::currentDateTime();
    frame->Clock = [now] { return now; };
    frame->ShowProfile(set.get());
    TZEVNodeModel* model = frame->Tree()->Model();
    ASSERT_EQ(model->TopLevelCount(), 1);
    EXPECT_EQ(model->TopLevel(0)->Data.Caption, "Today");
    ASSERT_EQ(frame->ArchiveNodes().size(), 3);
    qint64 total = 0;
    for (int i = 0; i < set->GetArchiveItems()->Count(); ++i)
        total += set->GetArchiveItems()->GetItem(i)->GetStoredSize();
    EXPECT_EQ(model->TopLevel(0)->Data.Size, total);
    EXPECT_EQ(frame->ListedSize(), total);
    EXPECT_TRUE(frame->Tree()->isExpanded(model->IndexOf(model->TopLevel(0))));
    for (TZEVTreeNode* node : frame->ArchiveNodes()) {
        EXPECT_EQ(node->Data.ImageIndex, 13);
        EXPECT_FALSE(node->Data.Flags & nfRedText) << node->Data.Caption.toStdString();
    }
    frame->show();
    TZEVBProgramHarness::SaveScreen(frame.get(), "frameArchives");

    // Deleting the full archive: the view's box, then the chain warning; every node goes.
    TArchiveItem* full = set->GetArchiveItems()->GetItem(0);
    const QString fullName = full->FileName;
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << set->GetArchivePath(set->GetArchiveItems()->GetItem(i));
    for (const QString& f : files)
        ASSERT_TRUE(QFileInfo::exists(pf::NativePath(f))) << f.toStdString();
    frame->SelectArchive(full);
    QString message;
    AnswerDialog("frmArchiveDelete", "btnYes", [&](QDialog* d) {
        message = d->findChild<QLabel*>("lblMessage")->text();
        TZEVBProgramHarness::SaveScreen(d, "frmArchiveDelete");
    });
    Boxes->QueueAnswer(mrYes); // "This archive is a part of an incremental backup..."
    frame->DeleteClick();
    EXPECT_EQ(message.toStdString(), ("Are you sure you want to remove the archive " + fullName + "?").toStdString());
    EXPECT_TRUE(Shown.join('\n').contains("part of an incremental backup")) << Shown.join('\n').toStdString();
    EXPECT_TRUE(frame->ArchiveNodes().isEmpty());
    EXPECT_EQ(set->GetArchiveItems()->Count(), 0);
    for (const QString& f : files)
        EXPECT_FALSE(QFileInfo::exists(pf::NativePath(f))) << f.toStdString();
    // The profile was saved without the archives, and the empty list shows "<empty>".
    EXPECT_EQ(Load(file)->GetArchiveItems()->Count(), 0);
    ASSERT_EQ(model->TopLevelCount(), 1);
    EXPECT_EQ(model->TopLevel(0)->Data.Caption, "<empty>");
}

TEST_F(ArchiveViewsTest, DeleteKeepsTheFilesWithTheBoxAndSeveralGetTheCountMessage)
{
    MakeSources();
    const QString file = Profile();
    Run(file, bkFull);
    Run(file, bkFull);
    auto set = Load(file);
    ASSERT_EQ(set->GetArchiveItems()->Count(), 2);
    auto frame = ArchivesFrame(0);
    frame->ShowProfile(set.get());
    ASSERT_EQ(frame->Tree()->Model()->TopLevelCount(), 2);
    const QString first = set->GetArchivePath(set->GetArchiveItems()->GetItem(0));
    frame->Tree()->selectAll();
    frame->Tree()->SetFocusedNode(frame->ArchiveNodes().first());
    frame->Tree()->selectAll();
    QString message;
    AnswerDialog("frmArchiveDelete", "btnYes", [&](QDialog* d) {
        message = d->findChild<QLabel*>("lblMessage")->text();
        d->findChild<QCheckBox*>("cbKeepFiles")->setChecked(true);
    });
    frame->DeleteClick();
    EXPECT_EQ(message, "Are you sure you want to remove the 2 selected  archives?");
    EXPECT_TRUE(frame->ArchiveNodes().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(pf::NativePath(first)));
}

// The window's Delete removes the files the program wrote for the archive (the archive, the
// copy of its log) and leaves the user's files of its name as they were.
TEST_F(ArchiveViewsTest, DeleteLeavesTheUsersFilesOfTheArchivesName)
{
    MakeSources();
    const QString file = Profile();
    KeepLogCopyBeside(file);
    Run(file, bkFull);
    auto set = Load(file);
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = set->GetArchiveItems()->GetItem(0);
    const QString written = archive->GetLogFileName();
    ASSERT_TRUE(QFileInfo::exists(Posix("target/" + written))) << written.toStdString();
    const QMap<QString, QByteArray> user{{"p.pdf", "the user's letter"}, {"p.ods", "sheet"}, {"Notes.txt", "notes"}};
    for (auto it = user.begin(); it != user.end(); ++it)
        Write("target/" + it.key(), it.value());
    auto frame = ArchivesFrame(0);
    frame->ShowProfile(set.get());
    frame->SelectArchive(archive);
    AnswerDialog("frmArchiveDelete", "btnYes");
    frame->DeleteClick();
    EXPECT_EQ(Load(file)->GetArchiveItems()->Count(), 0);
    QStringList left = QDir(Posix("target")).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{"Notes.txt", "p.ods", "p.pdf"}));
    for (auto it = user.begin(); it != user.end(); ++it) {
        QFile f(Posix("target/" + it.key()));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), it.value()) << it.key().toStdString();
    }
}

TEST_F(ArchiveViewsTest, ContentTreeOfARealArchiveFillsFoldersOnExpansionAndSelectsByFolder)
{
    MakeSources();
    const QString file = Profile();
    Run(file, bkFull);
    Write("src/Data/a.txt", "alpha changed");
    Run(file, bkIncremental);
    auto set = Load(file);
    ASSERT_EQ(set->GetArchiveItems()->Count(), 2);
    TArchiveItem* increment = set->GetArchiveItems()->GetItem(1);
    QString aPath, bPath;
    {
        // The stored paths, as the catalog holds them.
        auto probe = Load(file);
        for (const QString& p : CatalogPathsOf(Holder, probe.get(), probe->GetArchiveItems()->GetItem(1), true)) {
            if (p.endsWith("\\Data\\a.txt"))
                aPath = p;
            if (p.endsWith("\\Data\\b.txt"))
                bPath = p;
        }
    }
    ASSERT_FALSE(aPath.isEmpty());
    ASSERT_TRUE(aPath.startsWith("$BACKUP\\$")) << aPath.toStdString();

    auto frame = ContentFrame();
    frame->CheckBoxes = true;
    ASSERT_TRUE(frame->OpenArchive(set.get(), increment));
    TZEVTreeNode* top = frame->TopNode();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Data.Caption, increment->GetDisplayName());
    // Standard Items > Local folders and files > drive, each folder with "Scanning..." until it
    // is expanded.
    TZEVTreeNode* group = frame->NodeByKey("$BACKUP\\");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Data.Caption, "Standard Items");
    ASSERT_EQ(group->ChildCount(), 1);
    EXPECT_EQ(group->Child(0)->Data.Kind, 14);
    const QString drive = aPath.section('\\', 0, 1) + "\\";
    TZEVTreeNode* driveNode = frame->NodeByKey(drive);
    ASSERT_NE(driveNode, nullptr);
    EXPECT_EQ(driveNode->Data.Kind, 15);
    EXPECT_EQ(driveNode->Parent(), group->Child(0));
    const QString data = FolderOf(aPath);
    frame->ExpandToKey(FolderOf(data.left(data.size() - 1)));
    TZEVTreeNode* dataNode = frame->NodeByKey(data);
    ASSERT_NE(dataNode, nullptr);
    ASSERT_EQ(dataNode->ChildCount(), 1);
    EXPECT_EQ(dataNode->Child(0)->Data.Caption, "Scanning...");
    // Case twins are two folders.
    const QString src = FolderOf(data.left(data.size() - 1));
    EXPECT_NE(frame->NodeByKey(src + "Docs\\"), nullptr);
    EXPECT_NE(frame->NodeByKey(src + "docs\\"), nullptr);

    // Checking only the unexpanded folder selects its rows of both tables: a.txt (this archive)
    // and b.txt (held by the full archive).
    frame->SetNodeChecked(top, Qt::Unchecked);
    frame->SetNodeChecked(dataNode, Qt::Checked);
    EXPECT_EQ(top->CheckState, Qt::PartiallyChecked);
    ASSERT_TRUE(frame->BuildRestoreSelection(false));
    QStringList chosen = increment->RestoreList;
    chosen.sort();
    EXPECT_EQ(chosen, QStringList({aPath, bPath}));
    EXPECT_EQ(frame->SelectedCount, 2);
    EXPECT_EQ(frame->SelectedSize, qint64(QByteArray("alpha changed").size() + QByteArray("bravo!").size()));
    EXPECT_FALSE(frame->RegistrySelected);

    // Expanded, the same: both files, b.txt not included in this archive.
    frame->Tree()->expand(frame->Tree()->Model()->IndexOf(dataNode));
    EXPECT_EQ(ChildCaptions(dataNode), QStringList({"a.txt", "b.txt"}));
    for (int i = 0; i < dataNode->ChildCount(); ++i) {
        const TZEVTreeNode* child = dataNode->Child(i);
        EXPECT_EQ(child->CheckState, Qt::Checked);
        EXPECT_EQ(bool(child->Data.Flags & nfGreyText), child->Data.Caption == "b.txt");
    }
    ASSERT_TRUE(frame->BuildRestoreSelection(false));
    chosen = increment->RestoreList;
    chosen.sort();
    EXPECT_EQ(chosen, QStringList({aPath, bPath}));
    frame->show();
    frame->Tree()->SetFocusedNode(dataNode->Child(0));
    TZEVBProgramHarness::SaveScreen(frame.get(), "frameArchiveContent");

    // Nothing checked: the information, false.
    frame->SetNodeChecked(top, Qt::Unchecked);
    Shown.clear();
    EXPECT_FALSE(frame->BuildRestoreSelection(false));
    EXPECT_EQ(Shown, QStringList({"You did not selected any files to restore."}));

    // ShowExcluded off: b.txt is gone, the folders stay.
    frame->GetViewSettings()->ShowExcluded = false;
    ASSERT_TRUE(frame->OpenArchive());
    frame->ExpandToKey(data);
    ASSERT_NE(frame->NodeByKey(data), nullptr);
    EXPECT_EQ(ChildCaptions(frame->NodeByKey(data)), QStringList({"a.txt"}));
    EXPECT_NE(frame->NodeByKey(src + "Docs\\"), nullptr);

    // The list form holds every row of both tables (the extern rows off: only included ones).
    frame->GetViewSettings()->ShowExcluded = true;
    frame->ListView = true;
    ASSERT_TRUE(frame->OpenArchive());
    EXPECT_EQ(frame->TopNode()->ChildCount(), 5);
}

TEST_F(ArchiveViewsTest, FlatArchiveAndPropertiesWindow)
{
    MakeSources();
    const QString file = Profile(storeFlat);
    Run(file, bkFull);
    auto set = Load(file);
    ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
    TArchiveItem* archive = set->GetArchiveItems()->GetItem(0);
    auto frame = ArchivesFrame(0);
    frame->ShowProfile(set.get());
    ASSERT_EQ(frame->ArchiveNodes().size(), 1);
    EXPECT_EQ(frame->ArchiveNodes().first()->Data.ImageIndex, 14);
    auto content = ContentFrame();
    ASSERT_TRUE(content->OpenArchive(set.get(), archive));
    EXPECT_NE(content->NodeByKey("$BACKUP\\"), nullptr);
    // A long name too wide for its column keeps its end, the file name; a date keeps its start.
    {
        QStyleOptionViewItem option;
        option.widget = content->Tree();
        const QModelIndex top = content->Tree()->Model()->IndexOf(content->TopNode());
        EXPECT_EQ(CellElideMode(option, top), Qt::ElideMiddle);
        EXPECT_EQ(CellElideMode(option, top.siblingAtColumn(3)), Qt::ElideRight);
    }

    // A flat archive: no Volumes page; General and Comment.
    TfrmGeneralProperties window(nullptr, 13, archive->GetDisplayName());
    const TZEVBPropertiesRequest request = TBackupSetManager::ArchiveProperties(set.get(), archive);
    for (const auto& line : request.Lines)
        window.AddProperty(line.first, line.second);
    // Source(s) and Target(s) read as POSIX paths.
    int pathRows = 0;
    for (const auto& line : request.Lines)
        if (line.first.startsWith("Source(s)") || line.first.startsWith("Target(s)")) {
            ++pathRows;
            EXPECT_TRUE(line.second.startsWith('/')) << line.second.toStdString();
            EXPECT_FALSE(line.second.contains('\\')) << line.second.toStdString();
        }
    EXPECT_EQ(pathRows, 2);
    window.SetArchive(set.get(), archive);
    window.show();
    QStringList pages;
    for (int i = 0; i < window.Pages()->count(); ++i)
        pages << window.Pages()->widget(i)->objectName();
    EXPECT_EQ(pages, QStringList({"tsGeneral", "tsComment"}));
    TZEVBProgramHarness::SaveScreen(&window, "frmGeneralProperties");

    // The comment is saved into the profile.
    window.Comment()->setPlainText("first line\nsecond");
    ASSERT_TRUE(window.SaveButton()->isEnabled());
    Shown.clear();
    window.SaveButton()->click();
    EXPECT_EQ(Shown, QStringList({"Comment saved."}));
    EXPECT_FALSE(window.SaveButton()->isEnabled());
    EXPECT_EQ(Load(file)->GetArchiveItems()->GetItem(0)->GetComment()->Items(), QStringList({"first line", "second"}));

    // A job's end reloads the profile's records, freeing the one the window holds: a comment
    // saved then still reaches the archive's record.
    set->UnloadProfileData();
    ASSERT_TRUE(set->LoadProfileData());
    window.Comment()->setPlainText("after the job");
    Shown.clear();
    window.SaveButton()->click();
    EXPECT_EQ(Shown, QStringList({"Comment saved."}));
    EXPECT_EQ(Load(file)->GetArchiveItems()->GetItem(0)->GetComment()->Items(), QStringList({"after the job"}));
}

// Names deep in the tree at the view's usual width: the Name column takes what the other columns
// leave and never less than its widest shown name needs, so short names eight and more levels
// down show whole.
TEST_F(ArchiveViewsTest, ShortNamesDeepInTheTreeShowWhole)
{
    auto set = Load(MakeProfile(QStringLiteral("d"), [&](TBackupSet& p) { p.SetTargetDir(Win("target")); }));
    TArchiveItem* archive = CatalogArchive(set.get(), "d.zip");
    ASSERT_NE(archive, nullptr);
    const QStringList folders = {"$BACKUP", "$C", "home", "user", "work", "projects", "My Documents", "notes"};
    TArchiveCatalog* catalog = archive->Catalog();
    catalog->BeginBatch();
    TZEVBFileInfoV2 row;
    row.Path = folders.join('\\') + "\\todo.txt";
    row.Size = 1234567;
    catalog->AddRow(row, catalog->CIncluded());
    catalog->CommitBatch();

    auto frame = ContentFrame();
    frame->CheckBoxes = true;
    frame->resize(530, 360); // the pane beside the archive list at the main window's usual size
    ASSERT_TRUE(frame->OpenArchive(set.get(), archive));
    frame->show();
    QString key;
    for (const QString& folder : folders)
        key += folder + '\\';
    frame->ExpandToKey(key);
    TZEVTreeNode* deepest = frame->NodeByKey(key);
    ASSERT_NE(deepest, nullptr);
    TZEVVirtualTree* tree = frame->Tree();
    tree->expand(tree->Model()->IndexOf(deepest));
    ASSERT_EQ(deepest->ChildCount(), 1);
    QCoreApplication::processEvents();
    TZEVBProgramHarness::SaveScreen(frame.get(), "frameArchiveContent_deep");
    QStringList cut;
    int depth = 0;
    for (TZEVTreeNode* node = deepest->Child(0); node; node = node->Parent(), ++depth) {
        const QModelIndex index = tree->Model()->IndexOf(node);
        const QString shown = ShownText(tree, index);
        if (shown != index.data().toString())
            cut << QStringLiteral("%1 as %2").arg(index.data().toString(), shown);
    }
    EXPECT_GE(depth, 8);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(", ").toStdString();
}

TEST_F(ArchiveViewsTest, RegistryKeyFilesShowTheirTitleAndHideTheirExport)
{
    // An archive whose catalog holds a registry key file with its export beside it.
    auto set = Load(MakeProfile(QStringLiteral("r"), [&](TBackupSet& p) { p.SetTargetDir(Win("target")); }));
    TArchiveItem* archive = CatalogArchive(set.get(), "r.zip");
    ASSERT_NE(archive, nullptr);
    TArchiveCatalog* catalog = archive->Catalog();
    auto row = [](const QString& path, const QString& title, qint64 size) {
        TZEVBFileInfoV2 r;
        r.Path = path;
        r.Title = title;
        r.Size = size;
        return r;
    };
    catalog->BeginBatch();
    catalog->AddRow(row("$BACKUP\\$_REGISTRY\\rh1.zrh", "HKEY_CURRENT_USER\\Software\\Test", 10), catalog->CIncluded());
    catalog->AddRow(row("$BACKUP\\$_REGISTRY\\rh1.zrh.reg", "", 20), catalog->CIncluded());
    catalog->AddRow(row("$BACKUP\\$C\\Data\\a.txt", "", 5), catalog->CIncluded());
    catalog->CommitBatch();

    auto frame = ContentFrame();
    frame->CheckBoxes = true;
    ASSERT_TRUE(frame->OpenArchive(set.get(), archive));
    TZEVTreeNode* registry = frame->NodeByKey("$BACKUP\\$_REGISTRY\\");
    ASSERT_NE(registry, nullptr);
    frame->Tree()->expand(frame->Tree()->Model()->IndexOf(registry));
    ASSERT_EQ(registry->ChildCount(), 1);
    EXPECT_EQ(registry->Child(0)->Data.Caption, "HKEY_CURRENT_USER\\Software\\Test");
    EXPECT_EQ(registry->Child(0)->Data.ImageIndex, 30);

    // The registry folder alone: the key file and its export, the registry flag.
    frame->SetNodeChecked(frame->TopNode(), Qt::Unchecked);
    frame->SetNodeChecked(registry, Qt::Checked);
    ASSERT_TRUE(frame->BuildRestoreSelection(false));
    QStringList chosen = archive->RestoreList;
    chosen.sort();
    EXPECT_EQ(chosen, QStringList({"$BACKUP\\$_REGISTRY\\rh1.zrh", "$BACKUP\\$_REGISTRY\\rh1.zrh.reg"}));
    EXPECT_TRUE(frame->RegistrySelected);
    EXPECT_EQ(frame->NotSelectedCount, 1);
    EXPECT_EQ(frame->NotSelectedSize, 5);
}

TEST_F(ArchiveViewsTest, CommandsFollowTheNodeAndTheTargetAndViewLogFindsTheLog)
{
    MakeSources();
    const QString file = Profile();
    Run(file, bkFull);
    auto set = Load(file);
    TArchiveItem* archive = set->GetArchiveItems()->GetItem(0);
    auto frame = ArchivesFrame(1);
    frame->ShowProfile(set.get());
    auto visible = [&](const char* name) { return frame->Action(name)->isVisible(); };

    // The group node: explore and properties (an empty window with the group's caption).
    frame->Tree()->SetFocusedNode(frame->Tree()->Model()->TopLevel(0));
    frame->UpdatePopupMenu();
    EXPECT_TRUE(visible("menuArchivesExplore"));
    EXPECT_TRUE(visible("menuArchivesProperties"));
    EXPECT_FALSE(visible("menuArchivesOpen"));
    EXPECT_FALSE(visible("menuArchivesDelete"));
    EXPECT_FALSE(visible("menuArchivesCheckAll"));
    frame->PropertiesClick();
    ASSERT_EQ(Properties.size(), 1);
    EXPECT_EQ(Properties.first().IconIndex, 8);
    EXPECT_TRUE(Properties.first().Lines.isEmpty());

    // A compressed archive of a local target: no upload, a test, no search window yet.
    frame->SelectArchive(archive);
    frame->UpdatePopupMenu();
    for (const char* name : {"menuArchivesOpen", "menuArchivesDelete", "menuArchivesRestore", "menuArchivesTest",
                             "menuArchivesViewLog", "menuArchivesProperties", "menuArchivesViewMode",
                             "menuArchivesRefresh"})
        EXPECT_TRUE(visible(name)) << name;
    for (const char* name : {"menuArchivesUpload", "menuArchivesSearch"})
        EXPECT_FALSE(visible(name)) << name;
    frame->HideTest = frame->HideDelete = true;
    frame->UpdatePopupMenu();
    EXPECT_FALSE(visible("menuArchivesTest"));
    EXPECT_FALSE(visible("menuArchivesDelete"));

    // An FTP target offers the upload, enabled only with a local copy.
    set->TargetLocationType = locFTP;
    frame->UpdatePopupMenu();
    EXPECT_TRUE(visible("menuArchivesUpload"));
    EXPECT_FALSE(frame->Action("menuArchivesUpload")->isEnabled());
    EXPECT_FALSE(visible("menuArchivesExplore"));
    set->FTPUseLocalDir = true;
    frame->UpdatePopupMenu();
    EXPECT_TRUE(frame->Action("menuArchivesUpload")->isEnabled());
    set->TargetLocationType = locLocalLan;

    // View log: a text log beside the archive goes to the viewer; without it, the warning.
    archive->LogFormat = logfText;
    frame->UpdatePopupMenu();
    ASSERT_TRUE(frame->Action("menuArchivesViewLog")->isEnabled());
    const QString log = IncludeTrailingBackslash(set->GetArchiveFolder(archive)) + archive->GetLogFileName();
    QFile::remove(pf::NativePath(log));
    Shown.clear();
    frame->ViewLogClick();
    EXPECT_EQ(Shown, QStringList({"Cannot find the log-file."}));
    Write(QDir(Dir.path()).relativeFilePath(pf::NativePath(log)), "log line");
    frame->ViewLogClick();
    EXPECT_TRUE(Holder.Owner.Calls().contains("ViewFile " + log)) << Holder.Owner.Calls().join('\n').toStdString();

    // A disc target: the archives are looked for on the drive; a drive the drive table does not
    // know shows them missing.
    set->TargetLocationType = locCDRW;
    set->GetTargetCDRWParams()->DriveLetter = "q";
    pf::SetDriveMapping('Q', QString());
    frame->ShowProfile(set.get());
    EXPECT_EQ(set->RealTargetDir, "Q:\\");
    EXPECT_TRUE(frame->ArchiveNodes().first()->Data.Flags & nfRedText);
    pf::SetDriveMapping('Q', Posix("target"));
    frame->ShowProfile(set.get());
    EXPECT_FALSE(frame->ArchiveNodes().first()->Data.Flags & nfRedText);
    pf::SetDriveMapping('Q', QString());
    set->TargetLocationType = locLocalLan;

    // Check boxes: the three entries appear; Uncheck All clears every box.
    frame->ShowProfile(set.get(), true);
    frame->UpdatePopupMenu();
    EXPECT_TRUE(visible("menuArchivesCheckAll"));
    frame->CheckAll(1);
    for (TZEVTreeNode* node : frame->ArchiveNodes())
        EXPECT_EQ(node->CheckState, Qt::Unchecked);
    frame->CheckAll(2);
    for (TZEVTreeNode* node : frame->ArchiveNodes())
        EXPECT_EQ(node->CheckState, Qt::Checked);
}

// Encrypted archives: a ZIP whose catalog is kept enciphered with the archive password, a flat
// folder of encrypted files whose catalog is enciphered with the profile's archive password (the
// archive keeps only the encryption password), and one with a plain catalog. Each opens in the
// content view with its folders and files, and a file of each is viewed (extracted, deciphered).
TEST_F(ArchiveViewsTest, EncryptedArchivesOpenWithTheirContent)
{
    MakeSources();
    struct TCase {
        const char* Name;
        TZEVBStorageType Storage;
        TZVBJobType Type;
        bool Catalog;
    };
    for (const TCase& c : {TCase{"zip", storeCompress, jtZip, true}, TCase{"flat", storeFlat, jtEncrypt, true},
                           TCase{"flat2", storeFlat, jtEncrypt, false}}) {
        SCOPED_TRACE(c.Name);
        const QString file = MakeProfile(QString::fromLatin1(c.Name), [&](TBackupSet& set) {
            TBackupItem* item = set.GetBackupItems()->Add();
            item->SetBIType(biFiles);
            item->FolderParams()->SetPath(Win(QStringLiteral("src")));
            set.SetTargetDir(Win(QStringLiteral("target_") + c.Name));
            set.ArchiveStorageType = c.Storage;
            set.JobType = c.Type;
            set.ArchiveExtension = "zip";
            set.CompEncrypt = true;
            set.SetCompPassword("arch-pw");
            set.EncryptArchiveCatalog = c.Catalog;
            set.CompEncrypt = c.Catalog;
            set.SaveArchivePasswords = true;
            set.GetEncryptionParams()->SavePassword = true;
            set.GetEncryptionParams()->SetPassword("enc-pw");
        });
        Run(file, bkFull);
        auto set = Load(file);
        ASSERT_EQ(set->GetArchiveItems()->Count(), 1);
        TArchiveItem* archive = set->GetArchiveItems()->GetItem(0);
        auto frame = ContentFrame();
        Shown.clear();
        ASSERT_TRUE(frame->OpenArchive(set.get(), archive)) << Shown.join('\n').toStdString();
        EXPECT_NE(frame->NodeByKey("$BACKUP\\"), nullptr);
        QStringList all;
        for (TZEVTreeNode* n = frame->Tree()->Model()->FirstNode(); n; n = frame->Tree()->Model()->NextNode(n))
            all << n->Data.Caption;
        EXPECT_FALSE(all.contains("Cannot load files.")) << all.join('|').toStdString();
        EXPECT_FALSE(all.contains("Cannot load catalog.")) << all.join('|').toStdString();
        // A file viewed: extracted and deciphered.
        const QString aPath = IncludedPath(archive, "\\Data\\a.txt");
        ASSERT_FALSE(aPath.isEmpty());
        frame->ExpandToKey(FolderOf(aPath));
        ASSERT_NE(frame->NodeByKey(aPath), nullptr);
        frame->Tree()->SetFocusedNode(frame->NodeByKey(aPath));
        frame->ViewClick();
        QString viewed;
        for (const QString& call : Holder.Owner.Calls())
            if (call.startsWith("ViewItem ") && call.endsWith("|" + aPath))
                viewed = call.mid(9).section('|', 0, 0);
        QFile extracted(pf::NativePath(viewed));
        ASSERT_TRUE(extracted.open(QIODevice::ReadOnly)) << viewed.toStdString();
        EXPECT_EQ(extracted.readAll(), "alpha");
    }
}

// Upload, Restore and Refresh through the archives view on real archives: Upload asks and hands
// the chosen archive to a publishing job; Restore goes to the restore wizard and, confirmed,
// restores that archive; Refresh lists a newer archive and opens the selected one again.
TEST_F(ArchiveViewsTest, UploadRestoreAndRefreshHandTheChosenArchiveOn)
{
    MakeSources();
    const QString file = Profile();
    Run(file, bkFull);
    Run(file, bkFull);
    auto set = Load(file);
    ASSERT_EQ(set->GetArchiveItems()->Count(), 2);
    TArchiveItem* first = set->GetArchiveItems()->GetItem(0);
    auto frame = ArchivesFrame(0);
    auto content = ContentFrame();
    QList<TArchiveItem*> opened;
    frame->OnOpenArchive = [&](TBackupSet* profile, TArchiveItem* archive) {
        opened << archive;
        content->OpenArchive(profile, archive);
    };
    frame->ShowProfile(set.get());
    frame->SelectArchive(first);

    // Upload: No does nothing; Yes starts the publishing job of this archive, as a full run.
    set->TargetLocationType = locFTP;
    set->FTPUseLocalDir = true;
    frame->UpdatePopupMenu();
    ASSERT_TRUE(frame->Action("menuArchivesUpload")->isEnabled());
    Boxes->QueueAnswer(mrNo);
    frame->Action("menuArchivesUpload")->trigger();
    EXPECT_EQ(Shown.last(), "Upload missing files?");
    EXPECT_FALSE(Holder.Owner.Calls().contains("StartJob 4"));
    Boxes->QueueAnswer(mrYes);
    set->RunBackupType = bkIncremental;
    frame->Action("menuArchivesUpload")->trigger();
    EXPECT_TRUE(Holder.Owner.Calls().contains("StartJob 4")) << Holder.Owner.Calls().join('\n').toStdString();
    EXPECT_EQ(set->RunBackupType, bkFull);
    set->TargetLocationType = locLocalLan;

    // Restore: the wizard is asked for this archive; cancelled nothing runs, confirmed the
    // restore of the archive it prepared starts.
    auto wizard = [this](int result) {
        TZEVBHeadlessJobOwner::TAnswer answer;
        answer.Prompt = TZEVBHeadlessJobOwner::promptRestoreWizard;
        answer.ModalResult = result;
        Holder.Owner.QueueAnswer(answer);
    };
    wizard(mrOwnerCancel);
    frame->Action("menuArchivesRestore")->trigger();
    EXPECT_EQ(Holder.Owner.Calls().count("RestoreFromProfile"), 1);
    EXPECT_FALSE(Holder.Owner.Calls().contains("RunRestore"));
    wizard(mrOwnerOk);
    frame->Action("menuArchivesRestore")->trigger();
    EXPECT_EQ(Holder.Owner.Calls().count("RestoreFromProfile"), 2);
    EXPECT_TRUE(Holder.Owner.Calls().contains("RunRestore"));

    // Refresh after another run: three archives listed, the first one selected and opened again.
    Run(file, bkFull);
    auto fresh = Load(file);
    ASSERT_EQ(fresh->GetArchiveItems()->Count(), 3);
    set->GetArchiveItems()->Add()->Assign(*fresh->GetArchiveItems()->GetItem(2));
    opened.clear();
    frame->Action("menuArchivesRefresh")->trigger();
    EXPECT_EQ(frame->ArchiveNodes().size(), 3);
    EXPECT_EQ(frame->SelectedArchive(), first);
    EXPECT_EQ(opened, QList<TArchiveItem*>({first}));
    EXPECT_EQ(content->BoundArchive(), first);
    EXPECT_NE(content->NodeByKey("$BACKUP\\"), nullptr);
}

// A folder of more files than one part shows: the first part at once, the rest when the tree
// asks for more; a sort takes all; a file unchecked in a checked folder keeps every other file
// of the folder selected, shown yet or not.
TEST_F(ArchiveViewsTest, LargeFoldersShowTheirFilesInParts)
{
    auto set = Load(MakeProfile(QStringLiteral("l"), [&](TBackupSet& p) { p.SetTargetDir(Win("target")); }));
    TArchiveItem* archive = CatalogArchive(set.get(), "l.zip");
    ASSERT_NE(archive, nullptr);
    TArchiveCatalog* catalog = archive->Catalog();
    const int count = TframeArchiveContent::kFilesPerPart * 6 + 123;
    const QString folder = "$BACKUP\\$C\\big\\";
    catalog->BeginBatch();
    for (int i = 0; i < count; ++i) {
        TZEVBFileInfoV2 row;
        row.Path = folder + QStringLiteral("f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        row.Size = 1;
        catalog->AddRow(row, i % 2 ? catalog->CExtern() : catalog->CIncluded());
    }
    catalog->CommitBatch();

    auto frame = ContentFrame();
    frame->CheckBoxes = true;
    ASSERT_TRUE(frame->OpenArchive(set.get(), archive));
    frame->ExpandToKey(folder);
    TZEVTreeNode* big = frame->NodeByKey(folder);
    ASSERT_NE(big, nullptr);
    TZEVNodeModel* model = frame->Tree()->Model();
    const QModelIndex index = model->IndexOf(big);
    // One part, or two when the tree asks for one more as it opens the folder.
    const int first = big->ChildCount();
    EXPECT_TRUE(first == TframeArchiveContent::kFilesPerPart || first == 2 * TframeArchiveContent::kFilesPerPart)
        << first;
    EXPECT_EQ(frame->PendingFiles(big), count - first);
    ASSERT_TRUE(model->canFetchMore(index));
    model->fetchMore(index);
    EXPECT_EQ(big->ChildCount(), first + TframeArchiveContent::kFilesPerPart);
    // Scrolled to the end, the tree itself asks for the rest.
    frame->show();
    QCoreApplication::processEvents();
    for (int i = 0; i < 10 && model->canFetchMore(index); ++i) {
        QScrollBar* bar = frame->Tree()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(model->canFetchMore(index));
    EXPECT_EQ(big->ChildCount(), count);
    TZEVBProgramHarness::SaveScreen(frame.get(), "frameArchiveContent_large_folder");

    // Again, unchecking one of the files shown first: every other row stays selected.
    ASSERT_TRUE(frame->OpenArchive());
    frame->ExpandToKey(folder);
    big = frame->NodeByKey(folder);
    ASSERT_NE(big, nullptr);
    ASSERT_GT(frame->PendingFiles(big), 0);
    frame->SetNodeChecked(big->Child(0), Qt::Unchecked);
    EXPECT_EQ(big->CheckState, Qt::PartiallyChecked);
    EXPECT_EQ(big->ChildCount(), count);
    ASSERT_TRUE(frame->BuildRestoreSelection(false));
    EXPECT_EQ(frame->SelectedCount, count - 1);
    EXPECT_FALSE(archive->RestoreList.contains(big->Child(0)->Data.KeyPath));

    // The list form shows its rows in parts too.
    frame->ListView = true;
    ASSERT_TRUE(frame->OpenArchive());
    EXPECT_LE(frame->TopNode()->ChildCount(), 2 * TframeArchiveContent::kFilesPerPart);
    frame->SetNodeChecked(frame->TopNode(), Qt::Checked);
    ASSERT_TRUE(frame->BuildRestoreSelection(false));
    EXPECT_EQ(frame->SelectedCount, count);

    // A sort by name takes every file first, then orders them.
    frame->ListView = false;
    ASSERT_TRUE(frame->OpenArchive());
    frame->ExpandToKey(folder);
    big = frame->NodeByKey(folder);
    ASSERT_NE(big, nullptr);
    model->sort(0, Qt::DescendingOrder);
    ASSERT_EQ(big->ChildCount(), count);
    EXPECT_EQ(big->Child(0)->Data.Caption, QStringLiteral("f%1.txt").arg(count - 1, 5, 10, QLatin1Char('0')));
}

// View extracts on a worker: a password the archive does not keep is asked on the GUI thread,
// which goes on serving events meanwhile, and the viewer gets the extracted file; a cancelled
// password box views nothing and says nothing.
TEST_F(ArchiveViewsTest, ViewExtractsOnAWorkerAndAsksForThePasswordOnTheGuiThread)
{
    auto set = Load(BackedUpZip(QStringLiteral("w"), "zip-pw"));
    TArchiveItem* archive = set->GetArchiveItems()->GetItem(0);
    ASSERT_TRUE(archive->GetCompPassword().isEmpty());

    class TThreadOwner : public TZEVBHeadlessJobOwner {
    public:
        TZEVBPasswordAnswer EnterPassword(const QString& top, const QString& description, bool skip,
                                          bool twice) override
        {
            OnGuiThread << (QThread::currentThread() == QCoreApplication::instance()->thread());
            EventsServed << TimerFired;
            return TZEVBHeadlessJobOwner::EnterPassword(top, description, skip, twice);
        }
        QList<bool> OnGuiThread, EventsServed;
        bool TimerFired = false;
    } owner;
    TBackupSetManager controller(&owner);
    for (int i = 0; i < 2; ++i)
        {
        TZEVBHeadlessJobOwner::TAnswer answer;
        answer.Prompt = TZEVBHeadlessJobOwner::promptPassword;
        answer.Text = "zip-pw";
        owner.QueueAnswer(answer);
    }
    auto frame = ContentFrameOn(controller);
    TZEVApplog log(nullptr);
    WorkSettings.AppLog = &log;
    ASSERT_TRUE(frame->OpenArchive(set.get(), archive)) << Shown.join('\n').toStdString();
    WorkSettings.AppLog = nullptr;
    // The catalog waited for the password it was then given: no failure was logged.
    EXPECT_TRUE(log.Lines().filter("Cannot load archive catalog").isEmpty()) << log.Lines().join('\n').toStdString();
    const QString aPath = IncludedPath(archive, "\\Data\\a.txt");
    ASSERT_FALSE(aPath.isEmpty());
    frame->ExpandToKey(FolderOf(aPath));
    TZEVTreeNode* node = frame->NodeByKey(aPath);
    ASSERT_NE(node, nullptr);
    frame->Tree()->SetFocusedNode(node);

    // The password the catalog took is forgotten: the extraction asks again.
    archive->RememberedPassword.clear();
    const int asked = owner.OnGuiThread.size();
    owner.TimerFired = false;
    QTimer::singleShot(0, [&] { owner.TimerFired = true; });
    frame->ViewClick();
    ASSERT_EQ(owner.OnGuiThread.size(), asked + 1) << owner.Calls().join('\n').toStdString();
    EXPECT_TRUE(owner.OnGuiThread.last());
    EXPECT_TRUE(owner.EventsServed.last()) << "the GUI thread waited for the extraction";
    QString viewed;
    for (const QString& call : owner.Calls())
        if (call.startsWith("ViewItem "))
            viewed = call.mid(9);
    ASSERT_TRUE(viewed.endsWith("|" + aPath)) << viewed.toStdString();
    QFile extracted(pf::NativePath(viewed.section('|', 0, 0)));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), "alpha");

    // The password box cancelled: nothing is viewed and nothing is told, as after Cancel.
    archive->RememberedPassword.clear();
    TZEVBHeadlessJobOwner::TAnswer cancelled;
    cancelled.Prompt = TZEVBHeadlessJobOwner::promptPassword;
    cancelled.ModalResult = mrOwnerCancel;
    owner.QueueAnswer(cancelled);
    const qsizetype calls = owner.Calls().filter("ViewItem ").size();
    Shown.clear();
    frame->ViewClick();
    EXPECT_EQ(owner.OnGuiThread.size(), asked + 2);
    EXPECT_EQ(owner.Calls().filter("ViewItem ").size(), calls);
    EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
}

TEST(GeneralProperties, RowsSitAtTheirPlacesAndACompressedArchiveListsOneVolume)
{
    TfrmGeneralProperties window(nullptr, 13, "t");
    window.AddProperty("Name:", "n");
    window.AddProperty("", "");
    window.AddProperty("Size:", "1");
    const auto& rows = window.Rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].Caption->geometry(), QRect(8, 60, 120, 18));
    EXPECT_EQ(rows[0].Value->geometry(), QRect(130, 60, 200, 18));
    EXPECT_EQ(rows[1].Caption->geometry(), QRect(8, 82, 120, 1));
    EXPECT_EQ(rows[2].Caption->y(), 82 + 5);
    EXPECT_TRUE(rows[2].Value->isReadOnly());

    TBackupSet profile(QString(), TBackupSet::cmNew);
    TArchiveItem archive;
    archive.StorageType = storeCompress;
    archive.FileName = "one.zip";
    archive.CompressedSize = 1234567;
    window.SetArchive(&profile, &archive);
    window.show();
    ASSERT_GE(window.Pages()->indexOf(window.Pages()->findChild<QWidget*>("tsVolumes")), 0);
    ASSERT_EQ(window.Volumes()->topLevelItemCount(), 1);
    EXPECT_EQ(window.Volumes()->topLevelItem(0)->text(0), "one.zip");
    EXPECT_EQ(window.Volumes()->topLevelItem(0)->text(1), "1,234,567");
    window.Pages()->setCurrentIndex(1);
    TZEVBProgramHarness::SaveScreen(&window, "frmGeneralPropertiesVolumes");
}

TEST(ViewModeDialogs, ArchivesGroupingAndSizeField)
{
    TArchivesViewSettings settings;
    settings.GroupByMode = 9;
    TfrmArchivesViewSettings dialog;
    dialog.Load(&settings);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("rbGroupNone")->isChecked());
    EXPECT_FALSE(dialog.findChild<QLineEdit*>("edtCustomSize")->isEnabled());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edtCustomSize")->text(), "734,003,200");

    // "..." puts the chosen size with separators into the field; OK stores that number.
    DialogRunners().FileSize = [](qint64& size) {
        EXPECT_EQ(size, 734003200);
        size = 5368709120;
        return 1;
    };
    dialog.findChild<QRadioButton*>("rbGroupSize")->setChecked(true);
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("edtCustomSize")->isEnabled());
    dialog.findChild<QPushButton*>("btnCustomSize")->click();
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edtCustomSize")->text(), "5,368,709,120");
    dialog.show();
    TZEVBProgramHarness::SaveScreen(&dialog, "frmArchivesViewSettings");
    dialog.Store(&settings);
    EXPECT_EQ(settings.GroupByMode, 5);
    EXPECT_EQ(settings.GroupByCustomSize, 5368709120);
    // No digit: the fallback.
    dialog.findChild<QLineEdit*>("edtCustomSize")->setText("");
    dialog.Store(&settings);
    EXPECT_EQ(settings.GroupByCustomSize, 1073741824);
    DialogRunners() = TZEVBDialogRunners();

    TArchiveContentViewSettings content;
    TfrmArchiveContentViewSettings contentDialog;
    QTimer::singleShot(0, [&] {
        TZEVBProgramHarness::SaveScreen(&contentDialog, "frmArchiveContentViewSettings");
        contentDialog.findChild<QCheckBox*>("cbShowExcluded")->setChecked(false);
        contentDialog.findChild<QPushButton*>("btnOK")->click();
    });
    EXPECT_EQ(contentDialog.Execute(&content), QDialog::Accepted);
    EXPECT_TRUE(content.ShowIncluded);
    EXPECT_FALSE(content.ShowExcluded);
}

// The password box of an archive whose catalog is enciphered, cancelled: the user's own choice is
// a plain note in the log, not an error.
TEST_F(ArchiveViewsTest, ACancelledPasswordBoxIsANoteNotAnError)
{
    auto set = Load(BackedUpZip(QStringLiteral("c"), "zip-pw"));
    TArchiveItem* archive = set->GetArchiveItems()->GetItem(0);
    ASSERT_TRUE(archive->GetCompPassword().isEmpty());

    TZEVBHeadlessJobOwner owner;
    TBackupSetManager controller(&owner);
    for (int i = 0; i < 4; ++i) {
        TZEVBHeadlessJobOwner::TAnswer answer;
        answer.Prompt = TZEVBHeadlessJobOwner::promptPassword;
        answer.ModalResult = mrOwnerCancel;
        owner.QueueAnswer(answer);
    }
    auto frame = ContentFrameOn(controller);
    TZEVApplog log(nullptr);
    WorkSettings.AppLog = &log;
    frame->OpenArchive(set.get(), archive);
    WorkSettings.AppLog = nullptr;
    const QStringList lines = log.Lines();
    EXPECT_TRUE(lines.filter(TZEVApplog::LevelTag(2)).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("no password was given").size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("no password was given").first().startsWith(TZEVApplog::LevelTag(0)));
}

// View of a file whose archive is gone: the box names the file as the user knows it (the folder
// it was backed up from), not by its stored path.
TEST_F(ArchiveViewsTest, AViewThatFailsNamesTheFileByItsOwnPath)
{
    auto set = Load(BackedUpZip(QStringLiteral("v")));
    TArchiveItem* archive = set->GetArchiveItems()->GetItem(0);
    auto frame = ContentFrame();
    ASSERT_TRUE(frame->OpenArchive(set.get(), archive)) << Shown.join('\n').toStdString();
    const QString aPath = IncludedPath(archive, "\\Data\\a.txt");
    ASSERT_FALSE(aPath.isEmpty());
    frame->ExpandToKey(FolderOf(aPath));
    ASSERT_NE(frame->NodeByKey(aPath), nullptr);
    frame->Tree()->SetFocusedNode(frame->NodeByKey(aPath));
    ASSERT_TRUE(QFile::remove(pf::NativePath(set->GetArchivePath(archive))));
    Shown.clear();
    frame->ViewClick();
    ASSERT_EQ(Shown.size(), 1) << Shown.join('\n').toStdString();
    EXPECT_TRUE(Shown.first().startsWith(Posix("src") + "/Data/a.txt")) << Shown.first().toStdString();
    EXPECT_FALSE(Shown.first().contains("$BACKUP")) << Shown.first().toStdString();
}

TEST_F(ArchiveViewsTest, MissingArchiveAnsweredYesLeavesTheList)
{
    MakeSources();
    const QString file = Profile();
    Run(file, bkFull);
    auto set = Load(file);
    TArchiveItem* archive = set->GetArchiveItems()->GetItem(0);
    ASSERT_TRUE(QFile::remove(pf::NativePath(set->GetArchivePath(archive))));
    auto archives = ArchivesFrame(0);
    archives->ShowProfile(set.get());
    ASSERT_EQ(archives->ArchiveNodes().size(), 1);
    EXPECT_TRUE(archives->ArchiveNodes().first()->Data.Flags & nfRedText);

    auto frame = ContentFrame();
    Boxes->QueueAnswer(mrYes);
    EXPECT_FALSE(frame->OpenArchive(set.get(), archive));
    ASSERT_FALSE(Shown.isEmpty());
    EXPECT_TRUE(Shown.first().contains("The archive was deleted or moved.\r\nRemove from the archive list?"));
    EXPECT_TRUE(Shown.first().contains("Path: "));
    EXPECT_EQ(set->GetArchiveItems()->Count(), 0);
    EXPECT_EQ(Load(file)->GetArchiveItems()->Count(), 0);
    EXPECT_EQ(frame->TopNode(), nullptr);
}

TEST_F(ArchiveViewsTest, UnreachableFtpServerEndsTheWarningWithItsError)
{
    const QString file = MakeProfile(QStringLiteral("f"), [&](TBackupSet& set) {
        set.TargetLocationType = locFTP;
        TZEVFTPConnectionParams* params = set.GetTargetFTPConnectionParams();
        params->Host = "127.0.0.1";
        params->Port = 1; // nothing listens there
        params->UserName = "u";
    });
    auto set = Load(file);
    TArchiveItem* archive = set->GetArchiveItems()->Add();
    archive->FileName = "f.zip";
    archive->StorageType = storeCompress;
    auto frame = ContentFrame();
    EXPECT_FALSE(frame->OpenArchive(set.get(), archive));
    ASSERT_EQ(Shown.size(), 1);
    const QString error = QString::fromUtf8(Holder.Controller->FTPManager()->LastError());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(Shown.first().startsWith("Cannot open archive f.zip\r\n\r\n"));
    EXPECT_TRUE(Shown.first().endsWith(error));
    ASSERT_NE(frame->TopNode(), nullptr);
    EXPECT_EQ(ChildCaptions(frame->TopNode()), QStringList({"Cannot load catalog."}));
}

// A server that takes the connection but never greets: the content view waits for it behind the
// progress window while the GUI thread goes on serving events, then shows the warning.
TEST_F(ArchiveViewsTest, SilentFtpServerKeepsTheWindowResponsive)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> kept;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection())
            kept << s;
    });
    const QString file = MakeProfile(QStringLiteral("s"), [&](TBackupSet& set) {
        set.TargetLocationType = locFTP;
        TZEVFTPConnectionParams* params = set.GetTargetFTPConnectionParams();
        params->Host = "127.0.0.1";
        params->Port = silent.serverPort();
        params->UserName = "u";
        params->ConnectTimeout = 2;
        params->TransferTimeout = 2;
        params->RetryCount = 0;
    });
    auto set = Load(file);
    TArchiveItem* archive = set->GetArchiveItems()->Add();
    archive->FileName = "s.zip";
    archive->StorageType = storeCompress;
    auto frame = ContentFrame();
    int ticks = 0;
    bool progressShown = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("TfrmGeneralProgress"))
                progressShown = true;
    });
    timer.start(50);
    EXPECT_FALSE(frame->OpenArchive(set.get(), archive));
    timer.stop();
    EXPECT_FALSE(kept.isEmpty()) << "the server was never reached";
    EXPECT_GE(ticks, 10) << "the GUI thread waited for the connection";
    EXPECT_TRUE(progressShown);
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown.first().startsWith("Cannot open archive s.zip\r\n\r\n"));
    EXPECT_EQ(ChildCaptions(frame->TopNode()), QStringList({"Cannot load catalog."}));
}

TEST_F(ArchiveViewsTest, ForeignZipIsListedThroughItsArchiver)
{
    Write("foreign/in/one.txt", "1");
    Write("foreign/in/sub/two.txt", "22");
    QDir().mkpath(Posix("target"));
    QProcess zip;
    zip.setWorkingDirectory(Posix("foreign"));
    zip.start("zip", {"-r", "../target/outside.zip", "in"});
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
    const QString file = MakeProfile(QStringLiteral("o"), [&](TBackupSet& set) {
        set.SetTargetDir(Win(QStringLiteral("target")));
    });
    auto set = Load(file);
    TArchiveItem* archive = set->GetArchiveItems()->Add();
    archive->FileName = "outside.zip";
    archive->ThirdPartyArchive = true;
    archive->StorageType = storeCompress;
    archive->AIType = archZip;
    ASSERT_TRUE(TBackupSetManager::ArchiveExists(set.get(), archive)) << set->GetArchivePath(archive).toStdString();

    auto refused = ContentFrame();
    EXPECT_FALSE(refused->OpenArchive(set.get(), archive));

    auto frame = ContentFrame();
    frame->AcceptForeign = true;
    frame->CheckBoxes = true;
    ASSERT_TRUE(frame->OpenArchive(set.get(), archive));
    TZEVTreeNode* in = frame->NodeByKey("in\\");
    ASSERT_NE(in, nullptr);
    frame->Tree()->expand(frame->Tree()->Model()->IndexOf(in));
    EXPECT_EQ(ChildCaptions(in), QStringList({"one.txt", "sub"}));
    frame->SetNodeChecked(frame->TopNode(), Qt::Unchecked);
    frame->SetNodeChecked(frame->NodeByKey("in\\sub\\"), Qt::Checked);
    ASSERT_TRUE(frame->BuildRestoreSelection(false));
    // The folder entry goes with its file (its mode and time are restored), counted as no file.
    EXPECT_EQ(archive->RestoreList, QStringList({"in\\sub\\", "in\\sub\\two.txt"}));
    EXPECT_EQ(frame->SelectedCount, 1);
}

// View of entries of an outside ZIP: Cancel stops a long extraction (a 1 GiB entry of zeros in
// a 1 MB archive) and leaves nothing of it in the temporary folder, and nothing is viewed; an
// entry whose local header lies past the end says so instead of showing nothing.
TEST_F(ArchiveViewsTest, ViewCancelsALongExtractionAndNamesTheDamageOfAnEntry)
{
    QDir().mkpath(Posix("target"));
    const char* script = R"(
import struct, sys, zipfile, zlib
path = sys.argv[1]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr('ok.txt', 'fine')
    with z.open('big.bin', 'w') as f:
        zeros = bytes(1 << 20)
        for _ in range(1024):
            f.write(zeros)
data = bytearray(open(path, 'rb').read())
at = len(data) - 22
_, _, _, _, count, size, start, _ = struct.unpack('<IHHHHIIH', data[at:])
name = b'late.txt'
late = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, 0, 4, 4, len(name), 0, 0, 0, 0, 0,
                   len(data) + 1000) + name
central = data[start:start + size] + late
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count + 1, count + 1, len(central), start, 0)
open(path, 'wb').write(bytes(data[:start] + central + end))
)";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, Posix("target/outside.zip")});
    ASSERT_TRUE(python.waitForFinished(300000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::unique_ptr<TBackupSet> set;
    auto frame = OutsideArchiveFrame("outside.zip", archZip, set);
    ASSERT_NE(frame, nullptr) << Shown.join('\n').toStdString();
    // Cancel: the step is held until Cancel is pressed, then the extraction starts and stops.
    EXPECT_LT(ViewAndCancel(frame.get(), "big.bin"), 64 * kMB);

    // A damaged entry names its damage; an honest one is viewed.
    const struct {
        const char* Key;
        const char* Said; // nullptr: viewed
    } cases[] = {
        {"late.txt", "its local header lies past the end of the archive"},
        {"ok.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        Shown.clear();
        const qsizetype before = Viewed().size();
        ASSERT_NE(frame->NodeByKey(c.Key), nullptr);
        frame->Tree()->SetFocusedNode(frame->NodeByKey(c.Key));
        frame->ViewClick();
        if (c.Said) {
            EXPECT_EQ(Viewed().size(), before);
            ASSERT_EQ(Shown.size(), 1) << Shown.join('\n').toStdString();
            EXPECT_TRUE(Shown.first().startsWith(QLatin1String(c.Key))) << Shown.first().toStdString();
            EXPECT_TRUE(Shown.first().contains(QLatin1String(c.Said))) << Shown.first().toStdString();
        } else {
            EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
            ASSERT_EQ(Viewed().size(), before + 1);
            QFile extracted(pf::NativePath(Viewed().last().mid(9).section('|', 0, 0)));
            ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
            EXPECT_EQ(extracted.readAll(), "fine");
        }
    }
}

// View of an entry whose data overlaps another entry's names the fault; a whole entry beside
// them is viewed.
TEST_F(ArchiveViewsTest, ViewOfOverlappingEntriesSaysTheyOverlap)
{
    QDir().mkpath(Posix("target"));
    QProcess python;
    python.start("/usr/bin/python3", {"-c", OverlappingZipScript(), Posix("target/overlap.zip")});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::unique_ptr<TBackupSet> set;
    auto frame = OutsideArchiveFrame("overlap.zip", archZip, set);
    ASSERT_NE(frame, nullptr) << Shown.join('\n').toStdString();
    for (const char* key : {"a.bin", "b.bin", "honest.txt"}) {
        SCOPED_TRACE(key);
        Shown.clear();
        const qsizetype before = Viewed().size();
        ASSERT_NE(frame->NodeByKey(key), nullptr);
        frame->Tree()->SetFocusedNode(frame->NodeByKey(key));
        frame->ViewClick();
        if (QLatin1String(key) == QLatin1String("honest.txt")) {
            EXPECT_TRUE(Shown.isEmpty()) << Shown.join('\n').toStdString();
            EXPECT_EQ(Viewed().size(), before + 1);
        } else {
            EXPECT_EQ(Viewed().size(), before);
            EXPECT_EQ(Shown, QStringList{QString::fromLatin1(key) + "\r\n\r\nentries overlap"});
        }
    }
}

// View of an entry of an outside 7-Zip archive: Cancel stops the library's extraction of a
// 1 GiB entry before it is written out.
TEST_F(ArchiveViewsTest, ViewCancelStopsTheExtractionOfASevenZipEntry)
{
    // 1 GiB of zeros (a sparse file) packs into a few hundred KB.
    QDir().mkpath(Posix("target"));
    QDir().mkpath(Posix("packed"));
    Write("packed/ok.txt", "fine");
    {
        QFile big(Posix("packed/big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(1LL << 30));
    }
    QProcess sevenZip;
    sevenZip.setWorkingDirectory(Posix("packed"));
    sevenZip.start("7z", {"a", "-bd", "-mx1", Posix("target/outside.7z"), "big.bin", "ok.txt"});
    ASSERT_TRUE(sevenZip.waitForFinished(600000));
    ASSERT_EQ(sevenZip.exitCode(), 0) << sevenZip.readAllStandardError().toStdString();
    QFile::remove(Posix("packed/big.bin"));
    std::unique_ptr<TBackupSet> set;
    auto frame = OutsideArchiveFrame("outside.7z", arch7Zip, set);
    ASSERT_NE(frame, nullptr) << Shown.join('\n').toStdString();
    // The extraction stops before the entry is written out.
    EXPECT_LT(ViewAndCancel(frame.get(), "big.bin"), 64 * kMB);

    // Without Cancel an entry is viewed.
    frame->Tree()->SetFocusedNode(frame->NodeByKey("ok.txt"));
    frame->ViewClick();
    ASSERT_EQ(Viewed().size(), 1) << Shown.join('\n').toStdString();
    QFile extracted(pf::NativePath(Viewed().last().mid(9).section('|', 0, 0)));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), "fine");
}

// A split outside 7-Zip archive whose middle volume is missing says which one, in the message and
// in the tree, instead of an empty tree.
TEST_F(ArchiveViewsTest, SplitSevenZipArchiveMissingAVolumeNamesIt)
{
    QDir().mkpath(Posix("target"));
    Write("packed/f.bin", QByteArray(200000, 'q'));
    QProcess sevenZip;
    sevenZip.setWorkingDirectory(Posix("packed"));
    sevenZip.start("7z", {"a", "-bd", "-v64k", "-mx0", Posix("target/gap.7z"), "f.bin"});
    ASSERT_TRUE(sevenZip.waitForFinished(60000));
    ASSERT_EQ(sevenZip.exitCode(), 0);
    ASSERT_TRUE(QFile::remove(Posix("target/gap.7z.002")));
    std::unique_ptr<TBackupSet> set;
    Shown.clear();
    EXPECT_EQ(OutsideArchiveFrame("gap.7z.001", arch7Zip, set), nullptr);
    EXPECT_EQ(Shown, QStringList{"Cannot open archive gap.7z.001\r\n\r\nvolume gap.7z.002 is missing"});
}

} // namespace

namespace {

// The running program: a profile with three archives of real backups is opened; its archives
// are listed grouped, the newest opens in the content view, and Delete removes the chosen
// archive's files.
TEST(ArchiveViewsProgram, OpenProfileListsItsArchivesAndDeleteRemovesTheChosenOne)
{
    TZEVBProgramHarness h;
    const QString folder = h.Root() + QStringLiteral("/profiles");
    QDir().mkpath(folder);
    QDir().mkpath(h.Root() + "/tmp");
    const QString winFolder = pf::WindowsPath(folder) + QLatin1Char('\\');
    h.WriteSettingsFile("worksettings.xml", "<?xml version = \"1.0\"?>\r\n<ZEVBWorkSettings><optProfilesPath>" +
                                                winFolder.toUtf8() + "</optProfilesPath></ZEVBWorkSettings>");
    auto write = [&](const QString& rel, const QByteArray& data) {
        QDir().mkpath(QFileInfo(h.Root() + "/" + rel).path());
        QFile f(h.Root() + "/" + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    write("src/Data/a.txt", "a");
    write("src/Data/b.txt", "b");
    const QString file = winFolder + "alpha.xml";
    {
        TBackupSet set(file, TBackupSet::cmNew);
        ASSERT_TRUE(set.LoadProfileData());
        set.ProfileID = "ID-A";
        set.BackupFileName = "alpha";
        TBackupItem* item = set.GetBackupItems()->Add();
        item->SetBIType(biFiles);
        item->FolderParams()->SetPath(pf::WindowsPath(h.Root() + "/src"));
        set.SetTargetDir(pf::WindowsPath(h.Root() + "/target"));
        set.ArchiveStorageType = storeCompress;
        set.JobType = jtZip;
        set.ArchiveExtension = "zip";
        ASSERT_TRUE(set.SaveProfile());
    }
    {
        TZEVBWorkSettings work;
        work.optLogsPath = pf::WindowsPath(h.Root() + "/tmp");
        SetGlobalWorkSettings(&work);
        ControllerHolder holder;
        for (int run = 0; run < 3; ++run) {
            write("src/Data/a.txt", QByteArray(run + 2, 'a'));
            RealOwner owner;
            ASSERT_TRUE(RunRealJob(owner, file, jkBackup, pf::WindowsPath(h.Root() + "/tmp"),
                                   run == 0 ? bkFull : bkIncremental));
            ASSERT_EQ(owner.Result, 0);
        }
        SetGlobalWorkSettings(nullptr);
    }
    QStringList archives;
    {
        TBackupSet set(file, TBackupSet::cmLoad);
        ASSERT_TRUE(set.LoadProfileData());
        ASSERT_EQ(set.GetArchiveItems()->Count(), 3);
        for (int i = 0; i < 3; ++i)
            archives << pf::NativePath(set.GetArchivePath(set.GetArchiveItems()->GetItem(i)));
    }

    TfrmMain* window = h.Start();
    ASSERT_NE(window, nullptr);
    auto* frame = window->findChild<TframeArchives*>("frameArchives");
    auto* content = window->findChild<TframeArchiveContent*>("frameArchiveContent");
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(content, nullptr);
    TBackupSet* profile = zevbmain::BackupSetsManager->FindProfileById("ID-A");
    ASSERT_NE(profile, nullptr);
    zevbmain::BackupSetManager->OpenProfile(profile);
    ASSERT_EQ(frame->ArchiveNodes().size(), 3);
    ASSERT_EQ(frame->Tree()->Model()->TopLevelCount(), 1);
    EXPECT_EQ(frame->Tree()->Model()->TopLevel(0)->Data.Caption, "Today");

    // Choosing an archive shows its content.
    TZEVTreeNode* newest = frame->ArchiveNodes().last();
    frame->Tree()->SetFocusedNode(newest);
    ASSERT_NE(content->TopNode(), nullptr);
    EXPECT_EQ(content->BoundArchive(), frame->SelectedArchive());
    EXPECT_NE(content->NodeByKey("$BACKUP\\"), nullptr);
    window->resize(1200, 800);
    TZEVBProgramHarness::SaveScreen(window, "main_window_archives");

    // Test Archive: a test job of the chosen archive runs; its end line tells how it went.
    auto testChosen = [&](TZEVTreeNode* node) {
        frame->Tree()->SetFocusedNode(node);
        frame->UpdatePopupMenu();
        EXPECT_TRUE(frame->Action("menuArchivesTest")->isVisible());
        const int lines = zevbmain::AppLog->Lines().size();
        frame->Action("menuArchivesTest")->trigger();
        QString end;
        EXPECT_TRUE(TZEVBProgramHarness::WaitFor([&] {
            for (const QString& line : zevbmain::AppLog->Lines().mid(lines))
                if (line.contains("Test finished"))
                    end = line;
            return !end.isEmpty();
        }, 60000));
        return end;
    };
    EXPECT_TRUE(testChosen(frame->ArchiveNodes().first()).contains(JobFinishedText(jkTest, "alpha", false, 0)));

    // Delete the newest increment through its command: its files go, the others stay. (The
    // test's end listed the archives again.)
    frame->Tree()->SetFocusedNode(frame->ArchiveNodes().last());
    h.OnDialog("frmArchiveDelete", [](QDialog* d) { d->findChild<QPushButton*>("btnYes")->click(); });
    QAction* del = frame->Action("menuArchivesDelete");
    ASSERT_NE(del, nullptr);
    frame->UpdatePopupMenu();
    ASSERT_TRUE(del->isVisible());
    del->trigger();
    EXPECT_EQ(frame->ArchiveNodes().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(archives.at(2)));
    EXPECT_TRUE(QFileInfo::exists(archives.at(0)));
    EXPECT_TRUE(QFileInfo::exists(archives.at(1)));
    EXPECT_EQ(profile->GetArchiveItems()->Count(), 2);

    // Opening an archive whose content cannot be loaded (its file is no ZIP any more): the
    // collapsed content box opens, the warning shows, the node gets the missing overlay and red.
    auto* box = window->findChild<TZEVGroupBoxWidget*>("gbArchiveContent");
    ASSERT_NE(box, nullptr);
    box->SetCollapsed(true);
    {
        QFile broken(archives.at(0));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not an archive");
    }
    TZEVTreeNode* full = frame->ArchiveNodes().first();
    EXPECT_EQ(full->Data.Overlay, 0);
    EXPECT_FALSE(full->Data.Flags & nfRedText);
    const int boxes = h.Boxes().size();
    frame->Tree()->SetFocusedNode(full);
    EXPECT_FALSE(box->Collapsed());
    ASSERT_GT(h.Boxes().size(), boxes);
    EXPECT_TRUE(h.Boxes().last().Text.startsWith("Cannot open archive")) << h.Boxes().last().Text.toStdString();
    EXPECT_EQ(full->Data.Overlay, 1);
    EXPECT_TRUE(full->Data.Flags & nfRedText);
    EXPECT_EQ(frame->Tree()->Model()->data(frame->Tree()->Model()->IndexOf(full), TZEVNodeModel::OverlayIndexRole),
              QVariant(0));
    TZEVBProgramHarness::SaveScreen(frame, "frameArchives_load_failed");
    // Its test fails.
    EXPECT_TRUE(testChosen(full).contains(JobFinishedText(jkTest, "alpha", false, 1)));
    // The other archive still opens and keeps its look.
    TZEVTreeNode* second = frame->ArchiveNodes().last();
    frame->Tree()->SetFocusedNode(second);
    EXPECT_EQ(content->BoundArchive(), frame->SelectedArchive());
    EXPECT_EQ(second->Data.Overlay, 0);
}

} // namespace

} // namespace archiveviews_test
