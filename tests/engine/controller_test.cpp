/*
 * Drives TBackupSetManager against the headless job owner and main window, then checks what those
 * two recorded: command states, captions, status texts and calls. Most tests save a real profile
 * file in a temporary folder, reload it as a fresh object and hand that to the controller. Test
 * state lives in the fixture, but the manager also occupies one process-wide slot and the program
 * settings are a global pointer, so what a test puts there has to be gone when it ends. The last
 * test covers the rules of that slot.
 */
#include "controller_fixture.h"

#include "paths.h"
#include "zevbsettings.h"
#include "zevcommon.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>

namespace controller_test {

using zevb::platform::WindowsPath;

namespace {

// A saved profile of the given type in a temporary profiles folder.
class ControllerTest : public ::testing::Test, protected ControllerSurroundings {
protected:
    // GoogleTest builds a new fixture for each test, so profile names only have to be unique
    // within one test.
    QTemporaryDir Dir;

    QString ProfileFile(const QString& name) const { return WindowsPath(Dir.filePath(name + ".xml")); }

    // Saved with the given archives; loaded again unloaded, as the profiles list holds it.
    std::unique_ptr<TBackupSet> MakeProfile(const QString& name, TZEVBackupSetType type, int archives = 2,
                                            bool singleSource = false)
    {
        {
            // The inner block destroys this writing object before the file is opened again, so the
            // returned profile can only get its contents from disk.
            TBackupSet set(ProfileFile(name), TBackupSet::cmNew);
            // EXPECT is used because ASSERT needs a function returning void.
            EXPECT_TRUE(set.LoadProfileData());
            set.BackupSetType = type;
            set.SingleSourceBackup = singleSource;
            set.GetBackupItems()->Add()->FolderParams()->SetPath("C:\\data");
            // Numbering starts at 1: "Daily" with two archives lists Daily_1.zip and Daily_2.zip.
            // Only the names are stored and no zip is created; with 0 the list stays empty.
            for (int i = 0; i < archives; ++i)
                set.GetArchiveItems()->Add()->FileName = QStringLiteral("%1_%2.zip").arg(name).arg(i + 1);
            EXPECT_TRUE(set.SaveProfile());
        }
        return std::make_unique<TBackupSet>(ProfileFile(name), TBackupSet::cmLoad);
    }

    // Collects the names of commands whose state is true. A command set to false and one never set
    // both stay out, so comparing for equality also proves that nothing unexpected is enabled.
    std::set<QString> Enabled() const
    {
        std::set<QString> names;
        for (auto it = Window.CommandStates.begin(); it != Window.CommandStates.end(); ++it)
            if (it.value())
                names.insert(MainCommandName(TZEVBMainCommand(it.key())));
        return names;
    }
};

TEST_F(ControllerTest, CommandTableByProfileType)
{
    const std::set<QString> add = {"btnAddBSItemMenu", "btnAddBSItem"};
    const std::set<QString> files = {"btnAddBSItemFolder", "btnAddBSItemFile", "btnAddBSItemFileSearch",
                                     "menuAddBSItemFolder", "menuAddBSItemFile", "menuAddBSItemFileSearch"};
    const std::set<QString> registry = {"btnAddBSItemRegistry", "menuAddBSItemRegistry"};
    const std::set<QString> ftp = {"btnAddBSItemFTPFiles", "menuAddBSItemFTPFiles"};
    // Union of the groups. The cleanup row, for example, expects 2 + 2 + 1 + 2 + 6 + 2 = 15 names,
    // and the backup row 17 with the two FTP commands.
    auto join = [](std::initializer_list<std::set<QString>> sets) {
        std::set<QString> all;
        for (const auto& s : sets)
            all.insert(s.begin(), s.end());
        return all;
    };
    const std::set<QString> base = {"btnBSRun", "btnBSProperties"};
    const std::set<QString> archives = {"btnSearchArchives", "btnBSRestore"};
    const std::set<QString> preview = {"btnBSPreviewSize"};
    const struct {
        const char* Name;
        TZEVBackupSetType Type;
        int Archives;
        bool Single;
        bool Running;
        std::set<QString> Expected;
    } rows[] = {
        {"backup", bsBackup, 2, false, false, join({base, archives, preview, add, files, registry, ftp})},
        {"backup without archives", bsBackup, 0, false, false, join({base, preview, add, files, registry, ftp})},
        {"single-source backup", bsBackup, 1, true, false, join({base, archives, preview})},
        {"cleanup", bsCleanup, 1, false, false, join({base, archives, preview, add, files, registry})},
        {"encryption", bsEncrypt, 1, false, false, join({base, {"btnBSRestore"}, preview, add, files})},
        {"synchronisation", bsSync, 1, false, false, join({base, add})},
        {"busy backup", bsBackup, 2, false, true, {}},
    };
    // One controller serves all rows, so a state left over from the previous profile would show up
    // as a mismatch.
    TBackupSetManager controller(&Owner, &Window);
    for (const auto& row : rows) {
        auto profile = MakeProfile(row.Name, row.Type, row.Archives, row.Single);
        // Has to come before OpenProfile, because the states are read straight after it. The busy
        // row expects even btnBSRun to be off.
        profile->SetRunning(row.Running);
        controller.OpenProfile(profile.get());
        EXPECT_EQ(Enabled(), row.Expected) << row.Name;
        // Disabled commands must be present as false: the map holds an entry for every command,
        // not just the enabled ones.
        EXPECT_EQ(Window.CommandStates.size(), int(cmdMainCommandCount)) << row.Name;
        controller.CloseProfile();
        EXPECT_EQ(Enabled(), std::set<QString>{}) << row.Name;
    }

    // A command the window lacks is never set.
    Window.MissingCommands = {cmdMenuAddBSItemFTPFiles};
    // The rows above left an entry for every command, which would make the contains() check below
    // fail whatever the controller did.
    Window.CommandStates.clear();
    auto profile = MakeProfile("lacking", bsBackup);
    controller.OpenProfile(profile.get());
    EXPECT_FALSE(Window.CommandStates.contains(cmdMenuAddBSItemFTPFiles));
    EXPECT_TRUE(Window.CommandStates.value(cmdAddBSItemFTPFiles));
}

TEST_F(ControllerTest, OpenAndCloseShowTheProfile)
{
    // The global pointer refers to this local object, so it is reset at the end of the test. Only
    // EXPECT is used here, so a failed check does not skip that reset.
    TZVBSettings program{"zevbpro.xml", progService, "maker", "product"};
    program.optBIOpenLastArchive = true;
    SetGlobalProgramSettings(&program);
    TBackupSetManager controller(&Owner, &Window);
    EXPECT_EQ(GlobalBackupSetManager(), &controller);

    const struct {
        TZEVBackupSetType Type;
        int Image;
    } images[] = {{bsBackup, 4}, {bsSync, 8}, {bsCleanup, 5}, {bsEncrypt, 17}};
    for (const auto& row : images) {
        auto profile = MakeProfile(QStringLiteral("Type%1").arg(int(row.Type)), row.Type);
        controller.OpenProfile(profile.get());
        EXPECT_EQ(Window.GroupBox.ExpandedImageIndex(), row.Image);
        EXPECT_EQ(Window.GroupBox.CollapsedImageIndex(), row.Image);
        controller.CloseProfile();
    }

    auto profile = MakeProfile("Daily", bsBackup, 2);
    // Drops the calls recorded by the image loop, since the order check below looks at the first
    // five entries.
    Window.Calls.clear();
    // 3 * 1048576 = 3145728 bytes, which the status text shows both as 3.00 MB and in full.
    Window.ListedSize = 3 * 1048576;
    controller.OpenProfile(profile.get());
    // Fetched after OpenProfile, which loads the data; MakeProfile returns the profile unloaded.
    // Index 1 is the last of the two archives, the one optBIOpenLastArchive should open.
    TArchiveItem* newest = profile->GetArchiveItem(1);
    Window.ListedArchives = {profile->GetArchiveItem(0), newest};
    controller.ShowProfileArchives(profile.get());
    EXPECT_EQ(Window.GroupBox.Caption(), "Profile Daily");
    EXPECT_TRUE(profile->DataLoaded);
    EXPECT_EQ(Window.ItemsProfile, profile.get());
    EXPECT_EQ(Window.StatusTexts.value(1), "Total archives: 2, Size: 3.00 MB (3,145,728 bytes)");
    EXPECT_EQ(controller.CurrentArchive(), newest);
    EXPECT_EQ(Window.SelectedArchive, newest);
    EXPECT_EQ(Window.ContentArchive, newest);
    EXPECT_EQ(Window.MarkedArchives, QList<QObject*>{newest});
    EXPECT_EQ(Window.Calls.mid(0, 5),
              (QStringList{"items show", "repaint", "content clear", "content clear", "archives show"}));

    // The older archive becomes current: the mark moves.
    controller.SetCurrentArchive(profile->GetArchiveItem(0));
    EXPECT_EQ(Window.MarkedArchives, QList<QObject*>{profile->GetArchiveItem(0)});

    // Not a local target: no archive is opened.
    profile->TargetLocationType = locFTP;
    controller.ShowProfileArchives(profile.get());
    EXPECT_EQ(controller.CurrentArchive(), nullptr);
    EXPECT_EQ(Window.ContentArchive, nullptr);
    EXPECT_TRUE(Window.MarkedArchives.isEmpty());

    EXPECT_TRUE(controller.CloseProfile());
    EXPECT_EQ(Window.GroupBox.Caption(), "Profile");
    EXPECT_EQ(Window.ItemsProfile, nullptr);
    EXPECT_EQ(Window.StatusTexts.value(1), "");
    // Closing also unloads the data, so the profile is back in the state MakeProfile returned it
    // in.
    EXPECT_FALSE(profile->DataLoaded);
    EXPECT_EQ(controller.OpenProfileObject(), nullptr);
    EXPECT_TRUE(controller.CloseProfile()); // nothing open
    SetGlobalProgramSettings(nullptr);
}

TEST_F(ControllerTest, LockProfileIsRefusedWhileAnotherProcessHoldsIt)
{
    TBackupSetManager controller(&Owner, &Window);
    auto profile = MakeProfile("Held", bsBackup);
    const QString lockFile = zevb::platform::NativePath(profile->LockFileName());

    // Another program of the suite holds the profile (a shared lock on its lock file).
    QProcess holder;
    // The holder is a separate process because POSIX record locks do not conflict within one
    // process. It prints "held" once the lock is taken, then blocks reading its input, which keeps
    // the lock until the test closes that channel.
    holder.start("/usr/bin/python3",
                 {"-c", "import fcntl,sys\nf=open(sys.argv[1],'a+')\nfcntl.lockf(f,fcntl.LOCK_SH)\nprint('held',"
                        "flush=True)\nsys.stdin.read()",
                  lockFile});
    // Without this wait the controller could try before the lock exists and be granted it.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine().trimmed(), "held");

    TZEVBProfileLock handles;
    EXPECT_EQ(controller.LockProfile(profile.get(), handles), 0);
    EXPECT_EQ(Messages, QStringList{"Cannot open profile.\r\nThe profile is in use."});
    EXPECT_EQ(handles.ProfileHandle, -1);

    // End of input lets the script exit, which releases its lock; the retry must wait for that
    // exit.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(controller.LockProfile(profile.get(), handles), 1);
    EXPECT_GE(handles.ProfileHandle, 0);
    EXPECT_TRUE(Owner.Calls().contains("RepaintProfileNodes"));
    // Held by us now: a second holder is refused.
    TBackupSet other(ProfileFile("Held"));
    // A different object on the same file is refused too, so exclusion goes by profile file and
    // not by object. Once the first is unlocked, the same handles can be used to try again.
    TZEVBProfileLock otherHandles;
    EXPECT_EQ(controller.LockProfile(&other, otherHandles), 0);
    controller.UnlockProfile(profile.get(), handles);
    EXPECT_EQ(handles.ProfileHandle, -1);
    EXPECT_EQ(controller.LockProfile(&other, otherHandles), 1);
    controller.UnlockProfile(&other, otherHandles);
}

TEST_F(ControllerTest, OpeningABusyProfileBringsItsJobForward)
{
    TBackupSetManager controller(&Owner, &Window);
    auto profile = MakeProfile("Running", bsBackup);
    TJobInfo job;
    // Set together with the running flag before opening, so that OpenProfile finds a job it can
    // ask the owner to show.
    profile->RunningJob = &job;
    profile->SetRunning(true);
    controller.OpenProfile(profile.get());
    EXPECT_TRUE(Owner.Calls().contains("ShowJob"));
    EXPECT_FALSE(Window.CommandStates.value(cmdBSRun));
    controller.CloseProfile();
}

TEST_F(ControllerTest, IsFolderEmpty)
{
    EXPECT_TRUE(TBackupSetManager::IsFolderEmpty(WindowsPath(Dir.path())));
    // A dot name is hidden on Unix and left out of a default QDir listing, yet it must count as
    // content. A missing folder, checked last, counts as empty.
    QDir(Dir.path()).mkdir(".hidden");
    EXPECT_FALSE(TBackupSetManager::IsFolderEmpty(WindowsPath(Dir.path())));
    EXPECT_TRUE(TBackupSetManager::IsFolderEmpty(WindowsPath(Dir.filePath("missing"))));
}

} // namespace

// Jobs run without a program make a stand-in manager; a program started later in the same
// process takes the slot, and gives it back when it goes.
TEST(ControllerStandIn, ProgramManagerTakesTheSlotFromTheJobsStandIn)
{
    // Holds only if every manager created earlier in the process has given up the slot.
    ASSERT_EQ(GlobalBackupSetManager(), nullptr);
    TBackupSetManager* standIn = StandInBackupSetManager();
    EXPECT_EQ(GlobalBackupSetManager(), standIn);
    EXPECT_EQ(StandInBackupSetManager(), standIn);
    {
        TBackupSetManager program;
        EXPECT_EQ(GlobalBackupSetManager(), &program);
        TBackupSetManager second;
        EXPECT_EQ(GlobalBackupSetManager(), &program);
    }
    EXPECT_EQ(GlobalBackupSetManager(), standIn);
}

} // namespace controller_test
