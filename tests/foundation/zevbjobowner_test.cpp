/*
 * Checks how a job's questions are answered without a user. Answers are queued singly or loaded
 * from a script, and the headless owner hands them out per kind of prompt while recording its
 * calls as text. The functions that ask for a password turn an answer into the password and a flag
 * that aborts the job. The last test covers the display texts of the enumerations, including
 * values out of range.
 */
#include "zevbjobowner.h"
#include "zvbdefs.h"

#include <QThread>
#include <gtest/gtest.h>

namespace zevbjobowner_test {

namespace {

using Owner = TZEVBHeadlessJobOwner;

// Builds one queued answer. In the password prompts below, modal result 1 is OK, 2 is cancel and 5
// is skip.
Owner::TAnswer Answer(Owner::TPrompt prompt, int modalResult, const QString& text = QString())
{
    Owner::TAnswer a;
    a.Prompt = prompt;
    a.ModalResult = modalResult;
    a.Text = text;
    return a;
}

} // namespace

TEST(JobOwnerTest, ArchivePasswordPromptFollowsTheAnswer)
{
    struct Case {
        int modalResult;
        QString typed;
        QString password;
        bool abort;
    } cases[] = {
        {1, QStringLiteral("s3cret"), QStringLiteral("s3cret"), false},
        {2, QString(), QString(), true},
        // The dialog refuses OK without a password: that is a cancel.
        {1, QString(), QString(), true},
        // Skip empties the password, also a typed one, and the job goes on.
        {5, QString(), QString(), false},
        {5, QStringLiteral("s3cret"), QString(), false},
    };
    for (const Case& c : cases) {
        // A new owner for each case makes call 0 the prompt of this case and leaves no answer over
        // for the next.
        Owner owner;
        owner.QueueAnswer(Answer(Owner::promptPassword, c.modalResult, c.typed));
        const TZEVBPromptOutcome out = AskArchivePassword(owner);
        EXPECT_EQ(out.Password, c.password) << c.modalResult;
        // An empty password alone does not tell a skip from a cancel, so callers have to look at
        // Abort.
        EXPECT_EQ(out.Abort, c.abort) << c.modalResult;
        // The prompt offers Skip.
        EXPECT_EQ(owner.Calls().value(0), QStringLiteral("EnterPassword Archive is password protected||skip"));
        // The typed password never reaches the record of calls.
        EXPECT_FALSE(owner.Calls().join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));
    }
}

TEST(JobOwnerTest, ScriptedArchivePasswordsSkipOneArchiveAndGoOn)
{
    // A restore over three protected archives: the first is skipped, the second opened, the
    // third cancelled, which aborts the job.
    Owner owner;
    // The number after the prompt's name is the modal result. Everything behind it is the text,
    // blanks included, so the second password is "second pw".
    ASSERT_TRUE(owner.LoadScript({QStringLiteral("password 5"), QStringLiteral("password 1 second pw"),
                                  QStringLiteral("password 2")}));
    QStringList passwords;
    bool aborted = false;
    // The limit is one higher than the number of answers, so the loop has to end through the
    // abort. A fourth prompt would show up in the count of calls.
    for (int archive = 0; archive < 4 && !aborted; ++archive) {
        const TZEVBPromptOutcome out = AskArchivePassword(owner);
        aborted = out.Abort;
        // The cancelled prompt is stored as well, which explains the empty third entry.
        passwords << out.Password;
    }
    EXPECT_EQ(passwords, (QStringList{QString(), QStringLiteral("second pw"), QString()}));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(owner.PendingAnswers(), 0);
    EXPECT_EQ(owner.Calls().size(), 3);
}

TEST(JobOwnerTest, EncryptionPasswordOffersSkipForKindTwelveOnly)
{
    Owner owner;
    owner.QueueAnswer(Answer(Owner::promptPassword, 5));
    // This kind may be skipped, and a skip lets the job go on with an empty password. Kind 10
    // below has the password typed twice and offers no skip.
    TZEVBPromptOutcome out = AskEncryptionPassword(owner, jeEncryptionPassword);
    EXPECT_FALSE(out.Abort);
    EXPECT_TRUE(out.Password.isEmpty());
    EXPECT_EQ(owner.Calls().last(), QStringLiteral("EnterPassword Encrytion password||skip"));

    owner.QueueAnswer(Answer(Owner::promptPassword, 1, QStringLiteral("pw")));
    out = AskEncryptionPassword(owner, 10);
    EXPECT_EQ(out.Password, QStringLiteral("pw"));
    EXPECT_EQ(owner.Calls().last(), QStringLiteral("EnterPassword Encrytion password||twice"));

    // Nothing scripted: the headless owner cancels, which aborts the job.
    out = AskEncryptionPassword(owner);
    EXPECT_TRUE(out.Abort);
}

TEST(JobOwnerTest, ScriptAnswersEachPromptInOrder)
{
    Owner owner;
    ASSERT_TRUE(owner.LoadScript({
        QStringLiteral("# restore test"),
        QStringLiteral("locate 1 C:\\Archives\\Moved Here"),
        QStringLiteral("password 1 pass word"),
        QStringLiteral(""),
        QStringLiteral("volume 2"),
        QStringLiteral("ftp 0 bob:p:w@127.0.0.1:2121"),
        QStringLiteral("password 2"),
    }));
    // Seven script lines give five answers, because the comment and the empty line do not count.
    EXPECT_EQ(owner.PendingAnswers(), 5);
    TJobInfo job;
    // Answers are taken per prompt, in the order queued for that prompt.
    EXPECT_EQ(owner.EnterPassword(QStringLiteral("t"), {}, false, false).Password, QStringLiteral("pass word"));
    // The password was asked for first although locate comes first in the script: a prompt skips
    // over answers meant for others and leaves them queued.
    EXPECT_EQ(owner.LocateArchive(job, QStringLiteral("a.zip")), QStringLiteral("C:\\Archives\\Moved Here"));
    // A cancelled prompt for a volume yields an empty path.
    EXPECT_TRUE(owner.SelectVolume(job, QStringLiteral("a.z01")).isEmpty());
    TZEVFTPConnectionParams login;
    // A different host beforehand shows that the answer overwrites the given parameters.
    login.Host = "old";
    EXPECT_EQ(owner.FTPConnection(login), 0);
    EXPECT_EQ(login.Host, QByteArray("127.0.0.1"));
    EXPECT_EQ(login.Port, 2121);
    EXPECT_EQ(login.UserName, QByteArray("bob"));
    // The user name ends at the first colon, so a password may contain colons itself: bob:p:w
    // gives bob and p:w.
    EXPECT_EQ(login.GetPassword(), QStringLiteral("p:w"));
    EXPECT_FALSE(owner.Calls().join(QLatin1Char(' ')).contains(QStringLiteral("p:w")));
    EXPECT_EQ(owner.EnterPassword(QStringLiteral("t"), {}, false, false).ModalResult, 2);
    EXPECT_EQ(owner.PendingAnswers(), 0);
    // Out of answers: cancelled.
    EXPECT_EQ(owner.FTPConnection(login), 2);
    EXPECT_TRUE(owner.LocateArchive(job, QStringLiteral("a.zip")).isEmpty());

    // An unknown prompt, a result that is not a number, a missing result and a port that is not a
    // number are each refused, and nothing stays queued.
    for (const QStringList& bad : {QStringList{QStringLiteral("unknown 1")}, QStringList{QStringLiteral("password x")},
                                   QStringList{QStringLiteral("password")},
                                   QStringList{QStringLiteral("ftp 0 u:p@host:port")}}) {
        Owner o;
        EXPECT_FALSE(o.LoadScript(bad)) << bad.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(o.PendingAnswers(), 0);
    }
}

TEST(JobOwnerTest, EventsAreRecordedAndShownProgressUpdated)
{
    Owner owner;
    int seen = 0;
    // Counts three events: two of progress and one log line. Start and finish are not job events,
    // and kind 14 does not get here.
    owner.OnJobEvent = [&](TJobInfo&, int, TZEVJobProgress&) { ++seen; };
    TJobInfo job;
    job.Title = QStringLiteral("Backup: Docs");
    TZEVJobProgress p;
    owner.JobStarted(job);
    p.Percent = 40;
    p.ElapsedSeconds = 30;
    p.ShownElapsed = 25;
    // The elapsed time is just 5 seconds past the shown 25, so it is the new percentage that
    // brings both shown values up to date.
    owner.JobEvent(job, jeProgress, p);
    EXPECT_EQ(p.ShownPercent, 40);
    EXPECT_EQ(p.ShownElapsed, 30);
    // Same percentage, elapsed within 10 s of the shown one, after the first 10 s: nothing shown.
    p.ElapsedSeconds = 35;
    owner.JobEvent(job, jeProgress, p);
    EXPECT_EQ(p.ShownElapsed, 30);
    p.LogText = QStringLiteral("Cannot open file");
    p.LogLevel = 2;
    owner.JobEvent(job, jeLogLine, p);
    owner.JobEvent(job, 14, p); // kinds above 13 do nothing
    owner.JobFinished(job, jrErrors);
    EXPECT_EQ(seen, 3);
    // A log line is recorded as its level and its text, separated by a bar.
    EXPECT_EQ(owner.LogLines(), QStringList{QStringLiteral("2|Cannot open file")});
    EXPECT_EQ(owner.FinishedResults(), QList<int>{1});
    // The second progress event is recorded although it changed nothing on display, while kind 14
    // leaves no entry.
    EXPECT_EQ(owner.Calls(), (QStringList{QStringLiteral("JobStarted Backup: Docs"), QStringLiteral("JobEvent 2"),
                                          QStringLiteral("JobEvent 2"), QStringLiteral("JobEvent 4"),
                                          QStringLiteral("JobFinished Backup: Docs 1")}));
}

TEST(JobOwnerTest, AnswersAJobThreadsPrompt)
{
    Owner owner;
    owner.QueueAnswer(Answer(Owner::promptPassword, 1, QStringLiteral("from-thread")));
    TZEVBPromptOutcome out;
    // The main thread blocks in wait and processes no events, so the prompt has to be answered
    // within the job's thread. Once wait has returned, out can be read without a lock.
    std::unique_ptr<QThread> thread(QThread::create([&] { out = AskArchivePassword(owner); }));
    thread->start();
    ASSERT_TRUE(thread->wait(10000));
    EXPECT_EQ(out.Password, QStringLiteral("from-thread"));
}

TEST(JobOwnerTest, EnumerationTexts)
{
    // Values outside the known range, also negative ones, give an empty text.
    EXPECT_EQ(BackupTypeName(0), QStringLiteral("Full"));
    EXPECT_EQ(BackupTypeName(3), QStringLiteral("Default"));
    EXPECT_TRUE(BackupTypeName(4).isEmpty());
    EXPECT_TRUE(BackupTypeName(-1).isEmpty());
    EXPECT_EQ(JobTypeName(2), QStringLiteral("Synchronization"));
    EXPECT_EQ(JobTypeName(4), QStringLiteral("Upload"));
    EXPECT_EQ(JobTypeName(6), QStringLiteral("Encrypt"));
    EXPECT_TRUE(JobTypeName(7).isEmpty());
    EXPECT_EQ(JobTypeName(0x81), QStringLiteral("Restore")); // the high bit is a flag
    // The last two entries are special: 6 is unknown and falls back to "User", and 0x81 without
    // its high bit is 1, "Scheduled Tasks".
    const QStringList starters = {"User", "Scheduled Tasks", "Shortcut", "Command Line", "Web admin",
                                  "Backup Service", "User", "Scheduled Tasks"};
    const int starterValues[] = {0, 1, 2, 3, 4, 5, 6, 0x81};
    for (int i = 0; i < starters.size(); ++i)
        EXPECT_EQ(JobStarterName(starterValues[i]), starters[i]) << starterValues[i];
    EXPECT_EQ(ProfileJobTypeName(jtCopy), QStringLiteral("Folder"));
    EXPECT_EQ(ProfileJobTypeName(jt7Zip), QStringLiteral("7-Zip"));
    EXPECT_TRUE(ProfileJobTypeName(5).isEmpty());
    // Index 6 and the value -1, put in place of 7, lie outside the range and both yield "<>", the
    // text of 0.
    const QStringList relations = {"<>", "=", "<", "<=", ">", ">=", "<>", "<>"};
    for (int i = 0; i < relations.size(); ++i)
        EXPECT_EQ(RelationText(i == 7 ? -1 : i), relations[i]) << i;
    EXPECT_EQ(ArchiveTypeName(archEncrypted), QStringLiteral("Encrypted"));
    EXPECT_TRUE(ArchiveTypeName(archUnknown).isEmpty());

    EXPECT_EQ(JobFinishedText(jkBackup, QStringLiteral("Docs"), false, 0), QStringLiteral("Backup finished: Docs [SUCCESS]"));
    // With the flag set the title is left out, although one is given. The number at the end
    // selects the word in brackets.
    EXPECT_EQ(JobFinishedText(jkRestore, QStringLiteral("Docs"), true, 3), QStringLiteral("Restore finished [ERROR]"));
    EXPECT_EQ(JobFinishedText(jkSync, QStringLiteral("S"), false, 2), QStringLiteral("Synchronization finished: S [ABORTED]"));
    EXPECT_EQ(JobFinishedText(jkTest, QStringLiteral("T"), false, 5), QStringLiteral("Test finished: T [CANCELLED]"));
}

} // namespace zevbjobowner_test
