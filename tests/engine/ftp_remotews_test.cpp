/*
 * Drives the remote agent's client against a local test server and checks both what the client
 * returns and which commands the server recorded. Each server test fills connection settings and
 * passes them to the manager, which hands out a logged-in client, or null with the reason in its
 * LastError. A listing then fills the file list that belongs to the client. The last test
 * exercises that list's copying and XML reading without a connection.
 */
#include "ftp_fixture.h"

#include "foundation/zevcrypt.h"
#include "ftp/remotewsclient.h"

#include <zlib.h>

namespace ftp_remotews_test {

using namespace ftptest;

namespace {

class RemoteAgent : public FtpFixture {
protected:
    void SetUp() override
    {
        // The base must run first, because it sets the folder and record paths that StartServer
        // passes to the server.
        FtpFixture::SetUp();
        ASSERT_TRUE(StartServer("plain", {"--user", "alice:first", "--user", "bob:second"}));
    }
    // Sets only the address and the login, unlike the fixture's Configure, so engine, TLS and
    // transfer mode keep their defaults.
    void Settings(TZEVFTPConnectionParams& p, const QByteArray& user, const QString& password,
                  const QByteArray& host = "127.0.0.1")
    {
        p.Host = host;
        p.Port = Server.Port;
        p.UserName = user;
        p.SetPassword(password);
    }
    // As a member of the derived class it is destroyed before the base's server and temporary
    // folder.
    TZEVRemoteWSClientManager Agents;
};

TEST_F(RemoteAgent, ListsAFolderAsXmlWithABareCommand)
{
    const QByteArray text = "agent data";
    ASSERT_TRUE(WriteFile(Root + "/a.txt", text));
    // The name mixes a non-ASCII letter with XML's special characters, so a slip in escaping or
    // decoding would show in the comparison below.
    ASSERT_TRUE(WriteFile(Root + QString::fromUtf8("/\xc3\xbcml <&>.txt"), "x"));
    QDir(Root).mkpath("sub");
    TZEVFTPConnectionParams p;
    Settings(p, "alice", "first");
    TZEVRemoteWSClient* c = Agents.GetClient(&p);
    ASSERT_NE(c, nullptr) << Agents.LastError().toStdString();
    EXPECT_EQ(c->EngineKind(), 1);
    EXPECT_TRUE(c->Utf8Names());
    ASSERT_TRUE(c->ListDirectory("")) << c->LastError().toStdString();
    const QList<QByteArray> cmds = Commands();
    EXPECT_EQ(cmds.last(), "ZEVLIST");
    // value() gives an empty array for an index out of range, so a short record fails the
    // comparison instead of crashing.
    EXPECT_EQ(cmds.value(cmds.size() - 3), "TYPE A");
    EXPECT_TRUE(cmds.value(cmds.size() - 2).startsWith("EPRT ")); // active mode
    TRMBFileList* list = c->FileList();
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->GetItem(0)->FileName, "a.txt");
    EXPECT_EQ(list->GetItem(0)->Size, text.size());
    EXPECT_EQ(list->GetItem(0)->Crc32, uint(crc32(0, reinterpret_cast<const Bytef*>(text.constData()), uInt(text.size()))));
    EXPECT_EQ(list->GetItem(0)->Attr, 32u);
    EXPECT_NE(list->GetItem(0)->ModifiedDate, 0);
    EXPECT_EQ(list->GetItem(1)->FileName, "sub");
    EXPECT_EQ(list->GetItem(1)->ItemType, 0);
    EXPECT_EQ(list->GetItem(2)->FileName, QString::fromUtf8("\xc3\xbcml <&>.txt"));

    // A folder argument goes after one blank; the agent's working folder moves with ZEVCD.
    ASSERT_TRUE(c->ListDirectory("/sub"));
    EXPECT_EQ(Commands().last(), "ZEVLIST /sub");
    // The same list object is refilled by each listing, so the pointer taken earlier already shows
    // the empty folder.
    EXPECT_EQ(list->Count(), 0);
    ASSERT_TRUE(c->ChangeDir("sub"));
    EXPECT_EQ(Commands().last(), "ZEVCD sub");
}

TEST_F(RemoteAgent, RefusalsKeepTheReplyAndEmptyTheList)
{
    ASSERT_TRUE(WriteFile(Root + "/a.txt", "a"));
    TZEVFTPConnectionParams p;
    Settings(p, "alice", "first");
    TZEVRemoteWSClient* c = Agents.GetClient(&p);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->ChangeDir("C:\\denied"));
    EXPECT_EQ(c->LastError(), "550 Access denied: C:\\denied");
    // Fills the list with one entry first; otherwise the empty list after the refusal would prove
    // nothing.
    ASSERT_TRUE(c->ListDirectory(""));
    ASSERT_EQ(c->FileList()->Count(), 1);
    // 2xx where 1xx belongs: no listing.
    EXPECT_FALSE(c->ListDirectory("nodata"));
    EXPECT_EQ(c->FileList()->Count(), 0);
    // The connection stays usable.
    EXPECT_TRUE(c->IsConnected());
    EXPECT_TRUE(c->ListDirectory(""));
}

TEST_F(RemoteAgent, EveryUsersLoginIsChecked)
{
    TZEVFTPConnectionParams alice, aliceUpper, bob, intruder;
    Settings(alice, "alice", "first", "localhost");
    Settings(aliceUpper, "alice", "first", "LOCALHOST");
    Settings(bob, "bob", "second", "localhost");
    // Bob's name with Alice's password.
    Settings(intruder, "bob", "first", "localhost");
    TZEVRemoteWSClient* a = Agents.GetClient(&alice);
    ASSERT_NE(a, nullptr) << Agents.LastError().toStdString();
    // The host is compared without regard to case, so the existing client is handed out again.
    EXPECT_EQ(Agents.GetClient(&aliceUpper), a);
    TZEVRemoteWSClient* b = Agents.GetClient(&bob);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    // Bob's working client is already held at this point, and a wrong password must not obtain it.
    EXPECT_EQ(Agents.GetClient(&intruder), nullptr);
    EXPECT_TRUE(Agents.LastError().startsWith("Invalid login - localhost - 530")) << Agents.LastError().toStdString();
    // One USER for the good login and one for the refused one, which shows that the server itself
    // judged the second.
    EXPECT_EQ(Commands().count("USER bob"), 2);
}

TEST_F(RemoteAgent, DefaultsAndUnreachableAgent)
{
    TZEVRemoteWSClient c;
    EXPECT_EQ(c.Host(), "127.0.0.1");
    EXPECT_EQ(c.Port(), 29);
    EXPECT_EQ(c.UserName(), "username");
    EXPECT_EQ(c.Password().toLatin1(), BuiltInKeys().RemoteAgentPassword);
    EXPECT_FALSE(c.Passive());
    EXPECT_EQ(c.FileList()->Count(), 0);

    TZEVFTPConnectionParams p;
    Settings(p, "alice", "first");
    p.Port = 1; // nothing listens there
    EXPECT_EQ(Agents.GetClient(&p), nullptr);
    EXPECT_TRUE(Agents.LastError().startsWith("Cannot connect to 127.0.0.1 - ")) << Agents.LastError().toStdString();
}

TEST(RMBFileList, AssignCopiesEveryPropertyAndDamageLeavesItEmpty)
{
    TRMBFileList a;
    TRMBFileListItem* i = a.Add();
    // Every property gets a distinctive value, so one forgotten by Assign would show when the XML
    // bodies are compared.
    i->ItemType = 3;
    i->FileName = "f";
    i->Size = 5000000000LL;
    i->ModifiedDate = 0x58A54C21;
    i->Crc32 = 0xDEADBEEF;
    i->Attr = 0x21;
    TRMBFileList b;
    b.Add();
    b.Assign(a);
    ASSERT_EQ(b.Count(), 1);
    EXPECT_EQ(b.GetItem(0)->GetXMLBody(), a.GetItem(0)->GetXMLBody());
    EXPECT_EQ(b.GetItem(0)->Crc32, 0xDEADBEEFu);
    EXPECT_TRUE(b.LoadAgentXML(a.GetXML()));
    EXPECT_EQ(b.GetItem(0)->Size, 5000000000LL);
    EXPECT_EQ(b.GetXML(), a.GetXML());
    // The text breaks off inside an entry. Neither the half-read entry nor the one loaded before
    // may remain.
    EXPECT_FALSE(b.LoadAgentXML("<RMBFileList><RMBFileListItem><FileName>x"));
    EXPECT_EQ(b.Count(), 0);
}

} // namespace

} // namespace ftp_remotews_test
