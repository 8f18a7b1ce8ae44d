// Mail viewer reading speed: the message list of a store of 100,000 messages (ReadIndex), and
// ParseMessage of a 25 MB message with a base64 attachment and of a message whose Subject holds
// 100,000 encoded words, beside Python's email package (bench/mailparse.py) on the same
// messages. Each run is a child process (start-up included for both); the figures are wall
// seconds and the child's peak resident memory.
// Usage:
//   mailbench                    generate the data in a temporary folder and run everything
//   mailbench gen <folder>       write store.dbx, big.eml and subject.eml there
//   mailbench index <store>      list the store's messages
//   mailbench parse <message>    parse a message as the viewer does
#include "dbxemailparser.h"
#include "dbxreader.h"
#include "dbxwriter.h"
#include "benchspawn.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int kMessages = 100000;
constexpr int kSubjectWords = 100000;
constexpr qint64 kBigMessage = 25 * 1000 * 1000;

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// 1,000 leaf nodes of 100 messages under one root, each message with a one-block text.
QByteArray MakeStore()
{
    using namespace dbxtest;
    Store store;
    store.Records.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        Message m;
        m.Index = quint32(i + 1);
        m.Flags = 0x81 | (i % 7 == 0 ? 0x4000 : 0);
        m.Subject = "Weekly report number " + QByteArray::number(i);
        m.Sender = "Sender " + QByteArray::number(i % 300) + " <sender" + QByteArray::number(i % 300) + "@example.com>";
        m.Recipient = "team@example.com";
        m.Received = 125911584000000000ULL + quint64(i) * 600000000ULL;
        m.Size = quint32(400 + i % 5000);
        m.Text = "Subject: Weekly report number " + QByteArray::number(i) + "\r\n\r\n" + QByteArray(300, 'x');
        store.Records.append(MessageRecord(m));
    }
    const int leaves = kMessages / 100;
    store.Nodes.resize(leaves + 1);
    for (int l = 0; l < leaves; ++l) {
        store.Nodes[0].Entries.append({-1, l + 1, {}, {}});
        for (int j = 0; j < 100; ++j)
            store.Nodes[l + 1].Entries.append({l * 100 + j, -1, {}, {}});
    }
    return Write(store).Bytes;
}

QByteArray MakeBigMessage()
{
    QByteArray data(kBigMessage / 4 * 3 - 100000, Qt::Uninitialized);
    quint32 x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    QByteArray eml = "From: \"Big Sender\" <big@example.com>\r\nTo: you@example.com\r\n"
                     "Subject: =?utf-8?Q?Quarterly_figures_=E2=80=94_all?=\r\nDate: Tue, 1 Dec 2026 10:00:00 +0100\r\n"
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                     "The figures are attached. Caf=E9.\r\n"
                     "--b\r\nContent-Type: application/octet-stream; name=\"figures.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"figures.bin\"\r\n\r\n";
    const QByteArray b64 = data.toBase64();
    eml.reserve(eml.size() + b64.size() + b64.size() / 38 + 100);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        eml += b64.mid(i, 76) + "\r\n";
    eml += "--b--\r\n";
    return eml;
}

QByteArray MakeSubjectMessage()
{
    QByteArray eml = "From: a@example.com\r\nTo: b@example.com\r\nSubject:";
    for (int i = 0; i < kSubjectWords; ++i)
        eml += (i % 2 ? " =?utf-8?Q?caf=C3=A9_" : " =?utf-8?B?") +
               (i % 2 ? QByteArray::number(i) + "?=" : ("w\xC3\xA9" + QByteArray::number(i)).toBase64() + "?=") + "\r\n";
    return eml + "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n";
}

int Generate(const QString& folder)
{
    QDir().mkpath(folder);
    if (!WriteFile(folder + "/store.dbx", MakeStore()) || !WriteFile(folder + "/big.eml", MakeBigMessage()) ||
        !WriteFile(folder + "/subject.eml", MakeSubjectMessage())) {
        std::fprintf(stderr, "cannot write the data to %s\n", qPrintable(folder));
        return 1;
    }
    return 0;
}

int Index(const QString& store)
{
    QList<Toe5_MessageInfo> list;
    TZEVDBXReader().ReadIndex(zevb::platform::WindowsPath(QFileInfo(store).absoluteFilePath()), &list);
    qint64 sizes = 0;
    for (const auto& m : list)
        sizes += m.MessageSize;
    std::printf("%lld messages, %lld bytes\n", qlonglong(list.size()), qlonglong(sizes));
    return list.size() == kMessages ? 0 : 1;
}

int Parse(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    TZEVEmail email;
    {
        TZEVMimeMessage message;
        message.LoadFromStream(&f);
        InitCodePageTable();
        if (ParseMessage(message, email) != 0)
            return 1;
    }
    qint64 attachments = 0;
    for (const auto& a : email.Attachments)
        attachments += a->Size;
    const qint64 body = email.PlainTextBody ? email.PlainTextBody->size() : 0;
    std::printf("%lld %lld %lld %lld\n", qlonglong(email.Subject.size()), qlonglong(email.SenderName.size()),
                qlonglong(body), qlonglong(attachments));
    return 0;
}

void Report(const char* what, const QStringList& ours, const QStringList& peer)
{
    double ourPeak = 0;
    double ourTime = 0;
    if (!zevbench::Spawn(ours, ourTime, ourPeak))
        ourTime = -1;
    std::printf("%-34s ours   %8.3f s %8.1f MB\n", what, ourTime, ourPeak);
    if (peer.isEmpty())
        return;
    double peerPeak = 0;
    double peerTime = 0;
    if (!zevbench::Spawn(peer, peerTime, peerPeak))
        peerTime = -1;
    std::printf("%-34s python %8.3f s %8.1f MB\n", "", peerTime, peerPeak);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "gen")
        return Generate(args[1]);
    if (args.size() == 2 && args[0] == "index")
        return Index(args[1]);
    if (args.size() == 2 && args[0] == "parse")
        return Parse(args[1]);
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: mailbench [gen <folder> | index <store> | parse <message>]\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid() || Generate(dir.path()) != 0)
        return 1;
    const QString self = QCoreApplication::applicationFilePath();
    const QString peer = QStringLiteral(ZEVB_SOURCE_DIR "/bench/mailparse.py");
    std::printf("store of %d messages: %.1f MB; big message: %.1f MB; subject message: %.1f MB\n", kMessages,
                QFileInfo(dir.filePath("store.dbx")).size() / 1e6, QFileInfo(dir.filePath("big.eml")).size() / 1e6,
                QFileInfo(dir.filePath("subject.eml")).size() / 1e6);
    Report("ReadIndex, 100,000 messages", {self, "index", dir.filePath("store.dbx")}, {});
    Report("ParseMessage, 25 MB base64", {self, "parse", dir.filePath("big.eml")},
           {"/usr/bin/python3", peer, dir.filePath("big.eml")});
    Report("ParseMessage, 100,000-word Subject", {self, "parse", dir.filePath("subject.eml")},
           {"/usr/bin/python3", peer, dir.filePath("subject.eml")});
    return 0;
}
