// Whole messages through the MIME reader and ParseMessage, as the viewer shows them.
#include "dbxemailparser.h"
#include "emlfixtures.h"
#include "localzone.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace parsemessage_test {

using namespace emltest;

namespace {

// One mail as both stages leave it, so a test can check the reader's parts and the viewer's fields
// side by side. Result starts at -1, which differs from both values the tests expect of
// ParseMessage, 0 for done and 1 for cancelled.
struct Parsed {
    TZEVMimeMessage Message;
    TZEVEmail Email;
    int Result = -1;
};

// Loading has to come first, because ParseMessage fills Email from the headers and parts that
// LoadFromBytes leaves in Message. No cancel flag is passed, so the parse runs to its end. Result
// is only stored here; a test that cares about it must check it.
std::unique_ptr<Parsed> Parse(const QByteArray& eml)
{
    auto p = std::make_unique<Parsed>();
    p->Message.LoadFromBytes(eml);
    p->Result = ParseMessage(p->Message, p->Email);
    return p;
}

// Only lends the stream for reading; the buffer still belongs to the TZEVEmail, which must outlive
// the call.
QString BodyText(const std::unique_ptr<QBuffer>& stream)
{
    return StreamText(stream.get());
}

} // namespace

TEST(ParseMessageTest, MixedWithNestedAlternative)
{
    // SentDate is handed out in local time, so the zone is pinned while this test runs.
    TScopedLocalZone zone("UTC");
    const MixedMessage mixed;
    const auto p = Parse(mixed.Bytes());
    const TZEVEmail& e = p->Email;
    EXPECT_EQ(p->Result, 0);
    EXPECT_EQ(e.Subject, QStringLiteral("Café report"));
    EXPECT_EQ(e.SenderName, QStringLiteral("Jane Doe"));
    EXPECT_EQ(e.SenderAddress, QStringLiteral("jane@example.com"));
    EXPECT_EQ(e.Recipients,
              QStringLiteral("Bob <bob@example.com>, \"Smith, Carol\" <carol@example.com>, dave@example.com"));
    // QDateTime compares instants, so a local time equals the UTC value here whatever the zone.
    // That is why the time spec needs a check of its own on the next line.
    EXPECT_EQ(e.SentDate, QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(e.SentDate.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(e.MessageId, QStringLiteral("<mixed.1@example.com>"));
    EXPECT_EQ(e.Priority, epHigh);
    EXPECT_EQ(e.CharSet, QStringLiteral("iso-8859-1"));
    EXPECT_EQ(e.PlainTextKind, emlPlainText);
    EXPECT_EQ(e.HtmlKind, emlHtml);
    EXPECT_EQ(BodyText(e.PlainTextBody), QStringLiteral("Café prices are attached.\r\n"));
    EXPECT_EQ(BodyText(e.HtmlBody), QStringLiteral("<p>Café</p>\r\n"));
    // Checked after BodyText has read the stream, so reading must also leave the position at the
    // start.
    EXPECT_EQ(e.PlainTextBody->pos(), 0);
    EXPECT_TRUE(e.HasAttachments);
    // An assertion that ends the test, because the lines below index three entries.
    ASSERT_EQ(e.Attachments.size(), 3u);
    EXPECT_EQ(e.Attachments[0]->FileName, QStringLiteral("annual report.pdf"));
    EXPECT_EQ(e.Attachments[0]->Data->data(), mixed.Pdf);
    EXPECT_EQ(e.Attachments[0]->Size, mixed.Pdf.size());
    EXPECT_EQ(e.Attachments[0]->Data->pos(), 0);
    EXPECT_EQ(e.Attachments[1]->FileName, QStringLiteral("prices.csv"));
    EXPECT_EQ(e.Attachments[1]->Data->data(), mixed.Csv);
    EXPECT_EQ(e.Attachments[2]->FileName, QStringLiteral("data.bin"));
    EXPECT_EQ(e.Attachments[2]->Data->data(), mixed.Bin);
    // The leaves in order.
    QList<QByteArray> types;
    for (const TZEVMimePart& part : p->Message.Parts)
        types.append(MimeValueToken(part.ContentType));
    // Five leaves: the two text bodies and the three attachments. The multipart containers have no
    // entry of their own in Parts.
    EXPECT_EQ(types, QList<QByteArray>({"text/plain", "text/html", "application/pdf", "text/csv",
                                        "application/octet-stream"}));
}

// Another reader of the same message (Python's email package) finds the same attachments.
TEST(ParseMessageTest, AttachmentsAgreeWithPython)
{
    const MixedMessage mixed;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("mixed.eml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mixed.Bytes());
    // Closing flushes the buffered bytes; Python could otherwise read a file that is cut short.
    file.close();
    // policy.default is needed: it makes the parser return an EmailMessage, which has
    // iter_attachments, while the older default message class does not. Each output line is the
    // file name, a blank and the SHA-256 in hex.
    const char* script = R"(
import email, hashlib, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
for part in m.iter_attachments():
    data = part.get_payload(decode=True)
    print(part.get_filename(), hashlib.sha256(data).hexdigest())
)";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, file.fileName()});
    // Also false when the interpreter cannot be started, so a machine without it fails this test
    // and does not skip it.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    const auto p = Parse(mixed.Bytes());
    QStringList ours;
    // Builds the same "name hash" lines as the script. The lists are compared in order, so both
    // readers must agree on the sequence, the names and the decoded bytes.
    for (const auto& a : p->Email.Attachments)
        ours << a->FileName + " " + QCryptographicHash::hash(a->Data->data(), QCryptographicHash::Sha256).toHex();
    const QStringList theirs = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(ours, theirs);
}

TEST(ParseMessageTest, SecondPlainTextPartWins)
{
    // Both parts qualify as the plain-text body. The later one replaces the text and the charset
    // together: C3 A9 is one é in utf-8 but would be two characters if the first part's koi8-r
    // were kept.
    const auto p = Parse(Crlf("MIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=b\n"
                              "\n"
                              "--b\n"
                              "Content-Type: text/plain; charset=koi8-r\n"
                              "\n"
                              "first\n"
                              "--b\n"
                              "Content-Type: text/plain; charset=utf-8\n"
                              "\n"
                              "second \xC3\xA9\n"
                              "--b--\n"));
    EXPECT_EQ(p->Email.PlainTextKind, emlPlainText);
    EXPECT_EQ(p->Email.CharSet, QStringLiteral("utf-8"));
    EXPECT_EQ(BodyText(p->Email.PlainTextBody), QStringLiteral("second é\r\n"));
    // The replaced first text is not kept as an attachment either.
    EXPECT_FALSE(p->Email.HasAttachments);
    EXPECT_EQ(p->Email.HtmlKind, 0);
    // A body the mail does not have is a null stream with kind 0, so code using it must test for
    // that before reading.
    EXPECT_FALSE(p->Email.HtmlBody);
}

// The last part runs to the end when the closing boundary is missing.
TEST(ParseMessageTest, UnclosedBoundary)
{
    const QByteArray data = BinaryData(500);
    // The boundary holds a blank and so is quoted. "--b bb" only begins like a delimiter and stays
    // text, while "--b b" followed by blanks is one. The first part has no headers, just the empty
    // line, and counts as plain text.
    const auto p = Parse(Crlf("MIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=\"b b\"\n"
                              "\n"
                              "--b b\n"
                              "\n"
                              "text\n"
                              "--b bb\n"
                              "still text\n"
                              "--b b  \n"
                              "Content-Type: application/zip; name=a.zip\n"
                              "Content-Transfer-Encoding: base64\n"
                              "\n") +
                         Base64Lines(data));
    EXPECT_EQ(BodyText(p->Email.PlainTextBody), QStringLiteral("text\r\n--b bb\r\nstill text\r\n"));
    ASSERT_EQ(p->Email.Attachments.size(), 1u);
    EXPECT_EQ(p->Email.Attachments[0]->FileName, QStringLiteral("a.zip"));
    EXPECT_EQ(p->Email.Attachments[0]->Data->data(), data);
}

TEST(ParseMessageTest, NonMimeUuencodedBlocks)
{
    // A full uuencode line carries 45 bytes, so 100 bytes take three lines (45, 45 and 10) and the
    // five of "short" take one. This covers both full and short lines.
    const QByteArray one = BinaryData(100);
    const QByteArray two = "short";
    const auto p = Parse(Crlf("From: a@example.com\n"
                              "Subject: files\n"
                              "\n"
                              "Here they are:\n") +
                         Uuencode(one, "one file.bin") + Crlf("between\n") + Uuencode(two, "two.txt") +
                         Crlf("bye\n"));
    // Each block is lifted out from its begin line to its end line, and the text around the blocks
    // is joined without a gap.
    EXPECT_EQ(BodyText(p->Email.PlainTextBody), QStringLiteral("Here they are:\r\nbetween\r\nbye\r\n"));
    EXPECT_TRUE(p->Email.HasAttachments);
    ASSERT_EQ(p->Email.Attachments.size(), 2u);
    // The name is the whole rest of the begin line after the mode, blanks included.
    EXPECT_EQ(p->Email.Attachments[0]->FileName, QStringLiteral("one file.bin"));
    EXPECT_EQ(p->Email.Attachments[0]->Data->data(), one);
    EXPECT_EQ(p->Email.Attachments[1]->FileName, QStringLiteral("two.txt"));
    EXPECT_EQ(p->Email.Attachments[1]->Data->data(), two);
    // With MIME, such lines are text.
    const auto mime = Parse(Crlf("MIME-Version: 1.0\n\nText:\n") + Uuencode(two, "two.txt"));
    // The same kind of block stays in the body here: the MIME-Version line alone, without any
    // Content-Type, turns the search for blocks off.
    EXPECT_TRUE(mime->Email.Attachments.empty());
    EXPECT_TRUE(BodyText(mime->Email.PlainTextBody).contains(QStringLiteral("begin 644 two.txt")));
}

TEST(ParseMessageTest, NoContentTypeIsPlainText)
{
    // Passed without Crlf() on purpose: the body has a lone LF, a lone CR and a last line with no
    // ending, and all three must come out as CR LF.
    const auto p = Parse("Subject: plain\n\nline one\nline two\rline three");
    EXPECT_EQ(p->Message.ContentType, QByteArray("text/plain"));
    EXPECT_EQ(p->Email.PlainTextKind, emlPlainText);
    EXPECT_EQ(p->Email.HtmlKind, 0);
    // No charset: the body as the message gave it, with CR LF.
    EXPECT_EQ(p->Email.PlainTextBody->data(), QByteArray("line one\r\nline two\r\nline three\r\n"));
    EXPECT_EQ(p->Email.Subject, QStringLiteral("plain"));
    // A mail without a Date header gets an invalid date, not the current time.
    EXPECT_FALSE(p->Email.SentDate.isValid());
}

TEST(ParseMessageTest, SinglePartKinds)
{
    // There is no MIME-Version line, yet Content-Type and its charset still count: the
    // windows-1251 bytes CF F0 E8 become the three letters При.
    const auto html = Parse(Crlf("Content-Type: text/html; charset=windows-1251\n\n\xCF\xF0\xE8\n"));
    EXPECT_EQ(html->Email.HtmlKind, emlHtml);
    EXPECT_EQ(html->Email.PlainTextKind, 0);
    EXPECT_EQ(BodyText(html->Email.HtmlBody), QStringLiteral("При\r\n"));
    // A single part that is not text is an attachment.
    const auto pdf = Parse(Crlf("MIME-Version: 1.0\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n") +
                           Base64Lines("%PDF"));
    EXPECT_EQ(pdf->Email.PlainTextKind, 0);
    EXPECT_TRUE(pdf->Email.HasAttachments);
    ASSERT_EQ(pdf->Email.Attachments.size(), 1u);
    EXPECT_EQ(pdf->Email.Attachments[0]->Data->data(), QByteArray("%PDF"));
    // Neither header gives a name, so FileName stays empty and none is made up.
    EXPECT_TRUE(pdf->Email.Attachments[0]->FileName.isEmpty());
}

// A cancelled parse stops at its next line or part: a closing viewer never waits for the rest.
TEST(ParseMessageTest, ACancelledParseStopsAtOnce)
{
    QByteArray eml = Crlf("From: a@b\nSubject: Many\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                          "--b\nContent-Type: text/plain\n\nWords.\n");
    for (int i = 0; i < 1000; ++i)
        eml += "--b\r\nContent-Type: application/octet-stream; name=f" + QByteArray::number(i) + "\r\n\r\nx\r\n";
    eml += "--b--\r\n";
    // The flag means "stop" when true: go lets a parse run to its end, and stop is already set
    // before the parse begins.
    const std::atomic<bool> go{false}, stop{true};
    TZEVMimeMessage whole;
    whole.LoadFromBytes(eml, &go);
    // The text part plus the 1000 attachments.
    EXPECT_EQ(whole.Parts.size(), 1001);
    TZEVEmail all;
    EXPECT_EQ(ParseMessage(whole, all, &go), 0);
    EXPECT_EQ(all.Attachments.size(), 1000u);

    TZEVMimeMessage cancelled;
    cancelled.LoadFromBytes(eml, &stop);
    // The message's own headers are read even under a set flag; only the parts are missing. A
    // cancelled message can thus look like a valid one without content.
    EXPECT_EQ(cancelled.Subject, "Many");
    EXPECT_TRUE(cancelled.Parts.isEmpty());
    TZEVEmail none;
    // The message passed in is fully loaded, so this tests ParseMessage's own look at the flag. It
    // answers 1 and leaves the bodies and attachments unset.
    EXPECT_EQ(ParseMessage(whole, none, &stop), 1);
    EXPECT_TRUE(none.Attachments.empty());
    EXPECT_FALSE(none.PlainTextBody);
    // The flag is the parse's own: a later parse without one reads everything.
    cancelled.LoadFromBytes(eml);
    EXPECT_EQ(cancelled.Parts.size(), 1001);
}

TEST(ParseMessageTest, Priorities)
{
    // The number that begins X-Priority decides: 1 and 2 are high, 3 normal, 4 and 5 low. It
    // outranks Importance, so 3 with "high" stays normal. Importance counts only when X-Priority
    // is absent or has no number, as with "urgent"; with neither the mail is normal.
    const struct {
        const char* Headers;
        int Priority;
    } cases[] = {
        {"X-Priority: 1 (Highest)\n", epHigh}, {"X-Priority: 2\n", epHigh},
        {"X-Priority: 3\nImportance: high\n", epNormal}, {"X-Priority: 4\n", epLow},
        {"X-Priority: 5 (Lowest)\n", epLow}, {"Importance: High\n", epHigh},
        {"Importance: low\n", epLow}, {"X-Priority: urgent\nImportance: low\n", epLow},
        {"", epNormal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse(Crlf(QByteArray(c.Headers) + "Subject: s\n\nbody\n"))->Email.Priority, c.Priority) << c.Headers;
}

TEST(ParseMessageTest, Senders)
{
    const struct {
        const char* From;
        QString Name;
        QString Address;
    } cases[] = {
        {"=?utf-8?Q?J=C3=B6rg_M=C3=BCller?= <jorg@example.com>", QStringLiteral("Jörg Müller"),
         QStringLiteral("jorg@example.com")},
        {"\"=?iso-8859-1?Q?J=F6rg?=\" <jorg@example.com>", QStringLiteral("Jörg"), QStringLiteral("jorg@example.com")},
        {"\"Doe, \\\"JD\\\" Jane\" <jane@example.com>", QStringLiteral("Doe, \"JD\" Jane"),
         QStringLiteral("jane@example.com")},
        {"jane@example.com (Jane Doe)", QStringLiteral("Jane Doe"), QStringLiteral("jane@example.com")},
        // No name: the whole address text.
        {"jane@example.com", QStringLiteral("jane@example.com"), QStringLiteral("jane@example.com")},
        {"<jane@example.com>", QStringLiteral("<jane@example.com>"), QStringLiteral("jane@example.com")},
        {"", QString(), QString()},
    };
    for (const auto& c : cases) {
        const auto p = Parse(Crlf("From: " + QByteArray(c.From) + "\nSubject: s\n\nbody\n"));
        EXPECT_EQ(p->Email.SenderName, c.Name) << c.From;
        EXPECT_EQ(p->Email.SenderAddress, c.Address) << c.From;
    }
}

TEST(ParseMessageTest, HeadersAreUnfoldedAndHandedOnRaw)
{
    // The subject is folded over two lines and followed by a second one; the first is the one
    // kept.
    const auto p = Parse(Crlf("Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\n =?ISO-8859-1?Q?_aus?= Wien\n"
                              "subject: second subject is ignored\n"
                              "To: =?utf-8?Q?Zo=C3=AB?= <zoe@example.com>\n"
                              "\n"
                              "body\n"));
    // The message holds the header undecoded, with the fold reduced to its blank. Decoding is left
    // to ParseMessage.
    EXPECT_EQ(p->Message.Subject, QByteArray("=?ISO-8859-1?Q?Gr=FC=DFe?= =?ISO-8859-1?Q?_aus?= Wien"));
    // Two blanks before "aus": one is left from the fold between the encoded words, the other is
    // the underscore in "_aus".
    EXPECT_EQ(p->Email.Subject, QStringLiteral("Grüße  aus Wien"));
    EXPECT_EQ(p->Email.Recipients, QStringLiteral("Zoë <zoe@example.com>"));
}

TEST(ParseMessageTest, Dates)
{
    // A zone away from UTC makes mistakes visible. The date without a zone is expected as 10:00:05
    // UTC; read as New York summer time it would be 14:00:05, a difference that a machine running
    // on UTC would hide.
    TScopedLocalZone zone("America/New_York");
    // The offset is subtracted to reach UTC: 10:00 +0100 is 09:00, 10:00 -0130 is 11:30, and EDT,
    // four hours behind, makes 14:00. Two-digit years 26 and 98 mean 2026 and 1998. Weekday,
    // seconds and a trailing comment may be present or absent. 31 February is invalid and does not
    // roll over into March.
    const struct {
        const char* Text;
        QDateTime Utc;
    } cases[] = {
        {"Tue, 1 Dec 2026 10:00:00 +0100", QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)},
        {"1 Dec 2026 10:00 -0130", QDateTime(QDate(2026, 12, 1), QTime(11, 30), Qt::UTC)},
        {"Tue,  1 Dec 26 10:00:00 GMT (comment)", QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC)},
        {"Wed, 15 Jul 98 10:00:00 EDT", QDateTime(QDate(1998, 7, 15), QTime(14, 0), Qt::UTC)},
        {"15 jul 1998 10:00:05", QDateTime(QDate(1998, 7, 15), QTime(10, 0, 5), Qt::UTC)},
        {"31 Feb 2026 10:00:00 +0000", QDateTime()},
        {"yesterday", QDateTime()},
        {"", QDateTime()},
    };
    for (const auto& c : cases) {
        const QDateTime t = ParseMailDate(c.Text);
        // Validity is compared for every row; the rows expected to be invalid have nothing further
        // to check.
        EXPECT_EQ(t.isValid(), c.Utc.isValid()) << c.Text;
        if (c.Utc.isValid()) {
            EXPECT_EQ(t, c.Utc) << c.Text;
            EXPECT_EQ(t.timeSpec(), Qt::LocalTime) << c.Text;
        }
    }
}

TEST(ParseMessageTest, AttachmentRules)
{
    const auto p = Parse(Crlf("MIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=b\n"
                              "\n"
                              "--b\n"
                              "Content-Type: text/plain\n"
                              "Content-Disposition: attachment\n"
                              "\n"
                              "disposition\n"
                              "--b\n"
                              "Content-Type: text/plain; name=\"named.txt\"\n"
                              "\n"
                              "named\n"
                              "--b\n"
                              "Content-Type: image/png\n"
                              "Content-Disposition: inline\n"
                              "\n"
                              "png\n"
                              "--b\n"
                              "Content-Type: text/plain\n"
                              "Content-Disposition: inline\n"
                              "\n"
                              "the text\n"
                              "--b--\n"));
    QList<bool> attachments;
    for (const TZEVMimePart& part : p->Message.Parts)
        attachments.append(part.IsAttachment);
    // In order: a disposition of attachment makes even plain text an attachment, a name alone does
    // so too, and a picture is one although marked inline. Only the unnamed inline text is left as
    // the body.
    EXPECT_EQ(attachments, QList<bool>({true, true, true, false}));
    EXPECT_EQ(BodyText(p->Email.PlainTextBody), QStringLiteral("the text\r\n"));
    ASSERT_EQ(p->Email.Attachments.size(), 3u);
    // Attachment bodies keep their bytes: no CR LF added.
    EXPECT_EQ(p->Email.Attachments[0]->Data->data(), QByteArray("disposition"));
    // This part has no Content-Disposition, so the name comes from the name parameter of
    // Content-Type.
    EXPECT_EQ(p->Email.Attachments[1]->FileName, QStringLiteral("named.txt"));
}

// Nesting deeper than the cap is dropped, not followed.
TEST(ParseMessageTest, DeepNesting)
{
    // Each turn writes the headers of one multipart and opens its first part, into which the next
    // turn writes its own. No level is ever closed.
    QByteArray eml = "MIME-Version: 1.0\r\n";
    const int depth = 200;
    for (int i = 0; i < depth; ++i)
        eml += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b" +
               QByteArray::number(i) + "\r\n";
    eml += "Content-Type: text/plain\r\n\r\ndeep\r\n";
    const auto p = Parse(eml);
    // Running into the cap is no error: the result is still 0, and the text at the bottom is
    // simply absent.
    EXPECT_EQ(p->Result, 0);
    EXPECT_TRUE(p->Message.Parts.isEmpty());
    // Cuts the same mail after the delimiter of b3, which is six bytes long with its CR LF,
    // leaving four levels around a text part. Together the two cases place the cap between 4 and
    // 200 levels.
    const auto shallow = Parse(eml.left(eml.indexOf("--b3\r\n") + 6) + "Content-Type: text/plain\r\n\r\nnear\r\n");
    EXPECT_EQ(BodyText(shallow->Email.PlainTextBody), QStringLiteral("near\r\n"));
}

TEST(ParseMessageTest, UuencodeErrorInHeaderLeavesAtOnce)
{
    TZEVMimeMessage m;
    // Loading sits outside the expected throw, since the reader keeps headers undecoded. In
    // uuencode "#" announces three bytes, which take four characters, but only "abc" follows, and
    // lowercase letters are not in its alphabet.
    m.LoadFromBytes("Subject: =?x?U?#abc?=\r\n\r\nbody\r\n");
    TZEVEmail e;
    // The error leaves ParseMessage as an exception, not as a result code, so a caller has to be
    // ready to catch it.
    EXPECT_THROW(ParseMessage(m, e), EZEVMailDecodeError);
}

} // namespace parsemessage_test
