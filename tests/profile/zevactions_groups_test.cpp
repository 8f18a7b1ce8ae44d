/*
 * Checks actions and profile groups. An action keeps its settings as a list of strings, and typed
 * accessors read and write fixed positions in it; the tests cover those positions, the
 * descriptions made from them and the XML of a collection. The group test is one long sequence: it
 * builds a list, saves it to a temporary folder, loads it into a second list, then damages the
 * file and tries again. Its steps must stay in order, because each file stage works on what the
 * previous one left behind.
 */
#include "paths.h"
#include "zevactions.h"
#include "zevbprofilegroups.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zevactions_groups_test {

TEST(Actions, ParamsAndAccessors)
{
    TZEVAction action;
    EXPECT_EQ(action.ActionID, "ZEVACTION_NONE");
    EXPECT_TRUE(action.Enabled);
    // Reading a position beyond the end gives an empty string, so callers need not check the count
    // first.
    EXPECT_TRUE(action.GetParam(0).isEmpty());
    EXPECT_TRUE(action.GetDescription(true).isEmpty());

    action.SetParam(0, "first");
    // Writing position 3 of a one-entry list fills positions 1 and 2 with empty strings. Position
    // 3 is where GetCaptureOutput() looks, so it turns true.
    action.SetParam(3, "1");
    EXPECT_EQ(action.GetParams()->Items(), QStringList({"first", "", "", "1"}));
    EXPECT_TRUE(action.GetCaptureOutput());
    EXPECT_FALSE(action.GetWaitForProgram());

    // Flags are integers above 0; text that is no number is 0.
    const std::pair<const char*, bool> flags[] = {{"1", true}, {"2", true}, {"0", false}, {"-1", false}, {"yes", false}, {"", false}};
    for (const auto& [text, set] : flags) {
        action.SetParam(2, text);
        EXPECT_EQ(action.GetWaitForProgram(), set) << text;
    }
    // This overwrites "first", as the accessors share positions: position 0 holds the seconds for
    // one kind of action and other text for another. They do not look at ActionID, which is still
    // "ZEVACTION_NONE" here.
    action.SetWaitSeconds(90);
    EXPECT_EQ(action.GetParam(0), "90");
    EXPECT_EQ(action.GetWaitSeconds(), 90);
    action.SetForceClose(true);
    EXPECT_EQ(action.GetParam(1), "1");
    // False is stored as "0", not as an empty string, though both read back as false.
    action.SetForceClose(false);
    EXPECT_EQ(action.GetParam(1), "0");
}

TEST(Actions, Descriptions)
{
    TZEVAction run;
    run.ActionID = "ZEVACTION_PROGRAMRUN";
    run.SetProgramPath("C:\\tools\\pre.sh");
    run.SetProgramParameters("-x \"a b\"");
    EXPECT_EQ(run.GetDescription(false), "RUN PROGRAM");
    EXPECT_EQ(run.GetDescription(true), "RUN PROGRAM C:\\tools\\pre.sh PARAMETERS -x \"a b\"");
    run.SetWaitForProgram(true);
    EXPECT_EQ(run.GetDescription(true), "RUN PROGRAM C:\\tools\\pre.sh PARAMETERS -x \"a b\" WAIT");

    TZEVAction close;
    close.ActionID = "ZEVACTION_PROGRAMCLOSE";
    close.SetProgramsToClose("editor");
    close.SetForceClose(true);
    EXPECT_EQ(close.GetDescription(false), "CLOSE PROGRAMS");
    EXPECT_EQ(close.GetDescription(true), "CLOSE PROGRAMS editor FORCE");

    TZEVAction service;
    // Both names are set, but only the display name appears in the texts. The system entries of
    // the table reuse this action and ignore the names it still carries.
    service.SetServiceName("cron");
    service.SetServiceDisplayName("Cron daemon");
    const std::pair<const char*, const char*> services[] = {
        {"ZEVACTION_SERVICESTART", "START SERVICE Cron daemon"},
        {"ZEVACTION_SERVICESTOP", "STOP SERVICE Cron daemon"},
        {"ZEVACTION_SERVICEPAUSE", "PAUSE SERVICE Cron daemon"},
        {"ZEVACTION_SERVICERESTART", "RESTART SERVICE Cron daemon"},
        {"ZEVACTION_SYSTEMSHUTDOWN", "SHUTDOWN WINDOWS"},
        {"ZEVACTION_SYSTEMHIBERNATE", "HIBERNATE WINDOWS"},
        {"ZEVACTION_SYSTEMRESTART", "RESTART WINDOWS"},
        {"zevaction_servicestart", ""}, // identifiers compare exactly
    };
    for (const auto& [id, text] : services) {
        service.ActionID = id;
        EXPECT_EQ(service.GetDescription(false), text) << id;
    }

    TZEVAction wait;
    wait.ActionID = "ZEVACTION_WAIT";
    wait.SetWaitSeconds(15);
    EXPECT_EQ(wait.GetDescription(false), "WAIT");
    EXPECT_EQ(wait.GetDescription(true), "WAIT 15 SECONDS");
}

TEST(Actions, CollectionXML)
{
    TZEVActions actions;
    actions.Add(); // defaults only
    TZEVAction* run = actions.Add();
    run->ActionID = "ZEVACTION_PROGRAMRUN";
    run->Enabled = false;
    run->SetProgramPath("C:\\a <b>.exe");
    // This flag sits at position 3, behind the empty position 2. Loading must keep empty entries,
    // or the flag would move forward and read as false.
    run->SetCaptureOutput(true);
    TZEVActions loaded;
    loaded.LoadFromXML(actions.GetXML());
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetItem(0)->ActionID, "ZEVACTION_NONE");
    EXPECT_EQ(loaded.GetItem(0)->GetParams()->Count(), 0);
    EXPECT_FALSE(loaded.GetItem(1)->Enabled);
    EXPECT_EQ(loaded.GetItem(1)->GetProgramPath(), "C:\\a <b>.exe");
    EXPECT_TRUE(loaded.GetItem(1)->GetCaptureOutput());
    EXPECT_EQ(loaded.GetXML(), actions.GetXML());
}

TEST(ProfileGroups, MembersFileAndIDs)
{
    TZEVBProfileGroups groups;
    TZEVBProfileGroup* group = groups.Add();
    // NewGroupID() can avoid only identifiers already in the list, so each one has to be assigned
    // before the next is requested.
    group->GroupID = groups.NewGroupID();
    EXPECT_TRUE(group->GroupID.startsWith("ZEVBPG"));
    // Identifiers made within the same two seconds share their stem: the list's own are avoided.
    for (int i = 0; i < 50; ++i)
        groups.Add()->GroupID = groups.NewGroupID();
    for (int i = 0; i < groups.Count(); ++i)
        for (int j = i + 1; j < groups.Count(); ++j)
            ASSERT_NE(groups.GetItem(i)->GroupID, groups.GetItem(j)->GroupID);
    // Deleting from index 1 keeps the first group, so the pointer "group" stays valid for the
    // lines below.
    while (groups.Count() > 1)
        groups.Delete(1);
    group->Title = QString::fromUtf8("B\u00FCro");
    // The stored identifiers differ in case from those looked up: "ZEVBP1" is found as "zevbp1"
    // and the other way round.
    group->GetProfileIDList()->SetItems({"ZEVBP1", "zevbp2"});
    EXPECT_TRUE(group->NodeExpanded);
    EXPECT_TRUE(group->ContainsProfile("zevbp1"));
    EXPECT_TRUE(group->ContainsProfile("ZEVBP2"));
    EXPECT_FALSE(group->ContainsProfile("ZEVBP3"));
    EXPECT_FALSE(group->ContainsProfile(""));
    groups.Add()->NodeExpanded = false;

    // Without a file name Load and Save do nothing.
    groups.Save();
    // The count of 2 afterwards shows that a Load() without a name does not clear the list first.
    groups.Load();
    EXPECT_EQ(groups.Count(), 2);

    QTemporaryDir dir;
    // FileName takes the Windows form of the path, while QFile opens the same file under its
    // native one.
    const QString file = zevb::platform::WindowsPath(dir.filePath("pgroups.xml"));
    groups.FileName = file;
    groups.Save();
    QFile saved(dir.filePath("pgroups.xml"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("<?xml version = \"1.0\"?><ZEVBProfileGroups><ZEVBProfileGroup>"));

    TZEVBProfileGroups loaded;
    loaded.FileName = file;
    loaded.Load();
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetItem(0)->Title, QString::fromUtf8("B\u00FCro"));
    EXPECT_TRUE(loaded.GetItem(0)->ContainsProfile("ZEVBP2"));
    EXPECT_FALSE(loaded.GetItem(1)->NodeExpanded);

    // A missing file leaves the groups as they are; a broken one or a failing write is ignored.
    loaded.FileName = zevb::platform::WindowsPath(dir.filePath("missing.xml"));
    loaded.Load();
    EXPECT_EQ(loaded.Count(), 2);
    loaded.FileName = zevb::platform::WindowsPath(dir.filePath("no-such-dir/pgroups.xml"));
    loaded.Save();
    EXPECT_FALSE(QFile::exists(dir.filePath("no-such-dir/pgroups.xml")));

    // A file cut short is kept as it is (and copied beside itself) and never written over.
    saved.seek(0);
    // Dropping the last five characters leaves the closing root tag incomplete, so the text is no
    // longer well-formed XML.
    const QByteArray cut = saved.readAll().chopped(5);
    saved.close();
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
    saved.write(cut);
    saved.close();
    TZEVBProfileGroups damaged;
    damaged.FileName = file;
    damaged.Load();
    EXPECT_EQ(damaged.Count(), 0);
    EXPECT_TRUE(damaged.LoadError.contains("is damaged")) << damaged.LoadError.toStdString();
    // The list is empty after the failed load. If Save() went ahead, this single new group would
    // replace whatever could still be recovered from the file, so both the file and its copy are
    // compared byte for byte.
    damaged.Add()->Title = QStringLiteral("new");
    damaged.Save();
    for (const char* name : { "pgroups.xml", "pgroups.xml.damaged" }) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(f.readAll(), cut) << name;
    }
}

} // namespace zevactions_groups_test
