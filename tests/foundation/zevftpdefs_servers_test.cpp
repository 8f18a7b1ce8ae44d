/*
 * Checks that FTP, remote and SMTP connection settings keep their values through XML, files and
 * assignment. Fresh objects are compared with literal XML, which fixes the stored format and the
 * defaults; filled objects are written, loaded into new ones and compared again. Server
 * collections wrap such settings with an ID and are searched by it. The SMTP part also covers how
 * a profile takes over a saved server without losing what belongs to the profile itself.
 */
#include "zevbservers.h"
#include "zevftpdefs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zevftpdefs_servers_test {

// Fixes the stored form byte by byte. The first element follows the root tag directly, and each
// element ends with CR LF, so a changed default, name or order fails here.
TEST(FTPConnectionParams, FreshObjectXML)
{
    // Every value but the empty texts and the empty extension list is written, names in order.
    const QByteArray expected = "<ZEVFTPConnectionParams><CharsetMethod>zevFTPCharsetAutodetect</CharsetMethod>\r\n"
                                "<ConnectTimeout>0</ConnectTimeout>\r\n"
                                "<DataPortMax>0</DataPortMax>\r\n"
                                "<DataPortMin>0</DataPortMin>\r\n"
                                "<DownloadSpeedLimit>0</DownloadSpeedLimit>\r\n"
                                "<EngineID>1</EngineID>\r\n"
                                "<ExternalIPMode>0</ExternalIPMode>\r\n"
                                "<Port>21</Port>\r\n"
                                "<ProxyEnabled>False</ProxyEnabled>\r\n"
                                "<ProxyPort>8080</ProxyPort>\r\n"
                                "<ProxyType>zfpcmUserSite</ProxyType>\r\n"
                                "<ProxyUseGlobal>True</ProxyUseGlobal>\r\n"
                                "<ResumeTransfers>False</ResumeTransfers>\r\n"
                                "<RetryCount>3</RetryCount>\r\n"
                                "<RetryWait>3</RetryWait>\r\n"
                                "<SSLImplicit>False</SSLImplicit>\r\n"
                                "<SSLMethod>zevFTPSSLNone</SSLMethod>\r\n"
                                "<SSLOnData>True</SSLOnData>\r\n"
                                "<TransferMode>zevFTPTransferModePassive</TransferMode>\r\n"
                                "<TransferModeUseGlobal>True</TransferModeUseGlobal>\r\n"
                                "<TransferTimeout>0</TransferTimeout>\r\n"
                                "<UploadSpeedLimit>0</UploadSpeedLimit>\r\n"
                                "</ZEVFTPConnectionParams>";
    TZEVFTPConnectionParams fresh;
    EXPECT_EQ(fresh.GetXML(), expected);
}

namespace {

// Each value set here differs from that of a fresh object, so a field lost in saving or assigning
// shows up as a difference. A new field needs a line here with a value other than its default, or
// its loss would go unnoticed.
void FillNonDefault(TZEVFTPConnectionParams& p)
{
    p.EngineID = 2;
    p.Host = "ftp.example.org";
    p.Port = 990;
    p.UserName = "backup";
    // The blank and the markup characters show that a password survives both enciphering and XML.
    p.SetPassword("s3cret <&>");
    p.TransferModeUseGlobal = false;
    p.TransferMode = zevFTPTransferModeActive;
    p.SSLMethod = zevFTPTLSV1;
    p.SSLOnData = false;
    p.SSLImplicit = true;
    p.ConnectTimeout = 30;
    p.TransferTimeout = 60;
    p.RetryCount = 5;
    p.RetryWait = 10;
    p.ResumeTransfers = true;
    p.ProxyUseGlobal = false;
    p.ProxyEnabled = true;
    p.ProxyHost = "proxy";
    p.ProxyPort = 3128;
    p.ProxyType = zfpcmHttpProxyWithFtp;
    p.ProxyUserName = "pu";
    p.SetProxyPassword("pp");
    p.CharsetMethod = zevFTPCharsetForceUTF8;
    p.DataPortMax = 1100;
    p.DataPortMin = 1024;
    p.ExternalIPMode = 1;
    p.ExternalIPAddress = "192.0.2.1";
    // Larger than 4294967295, so the value is kept only if the field and its reading from XML use
    // 64 bits.
    p.DownloadSpeedLimit = 5000000000LL;
    p.UploadSpeedLimit = 1024;
    p.GetAsciiExtensions()->SetItems({"txt", "htm"});
}

} // namespace

TEST(FTPConnectionParams, RoundTripPasswordsAndAssign)
{
    TZEVFTPConnectionParams source;
    FillNonDefault(source);
    // The setter fills PasswordEnc, and the getter turns it back into the plain text.
    EXPECT_FALSE(source.PasswordEnc.isEmpty());
    EXPECT_FALSE(source.PasswordEnc.contains("s3cret")); // stored enciphered
    EXPECT_EQ(source.GetPassword(), "s3cret <&>");
    EXPECT_EQ(source.GetProxyPassword(), "pp");

    const QByteArray xml = source.GetXML();
    auto loaded = TZEVXMLObject::Create<TZEVFTPConnectionParams>(xml);
    // Comparing the XML of both objects covers all written fields at once, the enciphered
    // passwords included.
    EXPECT_EQ(loaded->GetXML(), xml);
    EXPECT_EQ(loaded->DownloadSpeedLimit, 5000000000LL);
    EXPECT_EQ(loaded->ProxyType, zfpcmHttpProxyWithFtp);
    EXPECT_EQ(loaded->GetAsciiExtensions()->Items(), QStringList({"txt", "htm"}));
    // A different object can decipher the text, so it does not depend on the instance that stored
    // it.
    EXPECT_EQ(loaded->GetPassword(), "s3cret <&>");

    TZEVFTPConnectionParams copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.GetXML(), xml);
    // Assigning from null changes nothing; the values taken over before stay and the object is not
    // reset.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.GetXML(), xml);
}

TEST(SavedServers, CollectionsFindAndFiles)
{
    TZEVFTPServers servers;
    TZEVFTPServer* a = servers.Add();
    a->ServerID = "FTP1";
    a->Title = "Office";
    a->GetFTPConnectionParams()->Host = "office.example";
    TZEVFTPServer* b = servers.Add();
    b->ServerID = "ftp2";
    // IDs are compared without regard to case: "ftp1" finds "FTP1", and "FTP2" finds "ftp2". The
    // result is the very object that Add returned, not a copy.
    EXPECT_EQ(servers.FindByID("ftp1"), a);
    EXPECT_EQ(servers.FindByID("FTP2"), b);
    // An empty ID finds nothing, just like an unknown one.
    EXPECT_EQ(servers.FindByID(""), nullptr);
    EXPECT_EQ(servers.FindByID("FTP3"), nullptr);

    const QByteArray xml = servers.GetXML();
    EXPECT_TRUE(xml.startsWith("<ZEVFTPServers><ZEVFTPServer>")) << xml.constData();
    // The nested settings are written under the property name, whereas a fresh object written
    // alone uses its class name as the root tag.
    EXPECT_TRUE(xml.contains("<FTPConnectionParams><CharsetMethod>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<Host>office.example</Host>"));

    QTemporaryDir dir;
    const QString file = dir.filePath("servers.xml");
    servers.SaveToFile(file);
    // In Qt's permission bits the last two hex digits belong to group and others. The file holds
    // server logins, so both must be zero.
    EXPECT_EQ(QFile::permissions(file) & 0x0077, 0); // no rights for group and others
    TZEVFTPServers loaded;
    loaded.LoadFromFile(file);
    // Stops the test on a wrong count, because the lines below fetch item 0.
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetItem(0)->GetFTPConnectionParams()->Host, "office.example");
    EXPECT_EQ(loaded.GetItem(0)->Title, "Office");
    // Loading and writing again gives the same bytes, so the order of the servers is kept too.
    EXPECT_EQ(loaded.GetXML(), xml);

    TZEVRemoteWSServers remote;
    // Add returns a more general type here, so a cast is needed to reach the connection settings;
    // ItemAs does the same for a loaded item.
    static_cast<TZEVRemoteWSServer*>(remote.Add())->GetRemoteWSConnectionParams()->Port = 2121;
    TZEVRemoteWSServers remoteLoaded;
    remoteLoaded.LoadFromXML(remote.GetXML());
    ASSERT_EQ(remoteLoaded.Count(), 1);
    EXPECT_EQ(remoteLoaded.ItemAs<TZEVRemoteWSServer>(0)->GetRemoteWSConnectionParams()->Port, 2121);

    TZEVSMTPServers smtp;
    TZEVSMTPServer* s = smtp.Add();
    s->ServerID = "SMTP1";
    s->GetSMTPConnectionParams()->GetBodyPrefix()->SetItems({"line 1", "line 2"});
    TZEVSMTPServers smtpLoaded;
    smtpLoaded.LoadFromXML(smtp.GetXML());
    // Must hold before the next line uses the pointer. The lookup also shows that the SMTP
    // collection ignores case.
    ASSERT_NE(smtpLoaded.FindByID("smtp1"), nullptr);
    // The two prefix lines come back as two entries, not joined into one text.
    EXPECT_EQ(smtpLoaded.FindByID("smtp1")->GetSMTPConnectionParams()->GetBodyPrefix()->Items(),
              QStringList({"line 1", "line 2"}));
}

TEST(SMTPConnectionParams, DefaultsPasswordAndAssignServer)
{
    TZEVBSMTPConnectionParams fresh;
    // As with FTP, empty texts are left out, and the empty body prefix list is missing as well.
    EXPECT_EQ(fresh.GetXML(), "<ZEVBSMTPConnectionParams><AuthType>zsmtpAuthNone</AuthType>\r\n"
                              "<DefineRecipients>False</DefineRecipients>\r\n"
                              "<DefineSubject>False</DefineSubject>\r\n"
                              "<Port>25</Port>\r\n"
                              "<SSLMethod>zevSMTPSSLNone</SSLMethod>\r\n"
                              "<UseBodyPrefix>False</UseBodyPrefix>\r\n"
                              "</ZEVBSMTPConnectionParams>");

    // The server gets a value in each group: connection, sender, subject, recipients and body
    // prefix. Its two Define flags stay False at first, so subject and recipients must not be
    // passed on.
    TZEVBSMTPConnectionParams server;
    server.Host = "mail.example";
    server.Port = 587;
    server.SSLMethod = zevSMTPSSLStartTLS;
    server.AuthType = zsmtpAuthDefault;
    server.UserName = "u";
    server.SetPassword("pw");
    server.AddressFrom = "from@example";
    server.AddressReplyTo = "reply@example";
    server.Organization = "Org";
    server.Subject = "server subject";
    server.AddressTo = "to@example";
    server.UseBodyPrefix = true;
    server.GetBodyPrefix()->Add("server prefix");

    TZEVBSMTPConnectionParams profile;
    profile.Subject = "profile subject";
    profile.AddressTo = "own@example";
    profile.DefineSubject = true;
    // Connection and sender values are taken over in any case. Subject and recipients follow only
    // when the server's own DefineSubject or DefineRecipients is set; the profile's flag plays no
    // part, as its True here does not change the result.
    profile.AssignServer(&server);
    EXPECT_EQ(profile.Host, "mail.example");
    EXPECT_EQ(profile.Port, 587);
    EXPECT_EQ(profile.SSLMethod, zevSMTPSSLStartTLS);
    EXPECT_EQ(profile.AuthType, zsmtpAuthDefault);
    // The enciphered text is the same in both objects, and the profile can read it.
    EXPECT_EQ(profile.PasswordEnc, server.PasswordEnc);
    EXPECT_EQ(profile.GetPassword(), "pw");
    EXPECT_EQ(profile.AddressReplyTo, "reply@example");
    EXPECT_EQ(profile.Organization, "Org");
    EXPECT_EQ(profile.Subject, "profile subject");  // the server does not define it
    EXPECT_EQ(profile.AddressTo, "own@example");    // nor the recipients
    EXPECT_TRUE(profile.DefineSubject);              // never copied
    // The server uses a prefix and has one line in it, yet neither the flag nor the line reaches
    // the profile.
    EXPECT_FALSE(profile.UseBodyPrefix);
    EXPECT_EQ(profile.GetBodyPrefix()->Count(), 0);

    // With both flags set, the same call now replaces the profile's own subject and recipients,
    // the CC address included.
    server.DefineSubject = true;
    server.DefineRecipients = true;
    server.AddressCC = "cc@example";
    profile.AssignServer(&server);
    EXPECT_EQ(profile.Subject, "server subject");
    EXPECT_EQ(profile.AddressTo, "to@example");
    EXPECT_EQ(profile.AddressCC, "cc@example");
    EXPECT_TRUE(profile.DefineSubject);
    // The server's flag is True by now, so the False here proves that the flags themselves are not
    // copied.
    EXPECT_FALSE(profile.DefineRecipients);

    const QByteArray before = profile.GetXML();
    // A null server leaves the profile as it was, compared through its whole XML.
    profile.AssignServer(nullptr);
    EXPECT_EQ(profile.GetXML(), before);
}

} // namespace zevftpdefs_servers_test
