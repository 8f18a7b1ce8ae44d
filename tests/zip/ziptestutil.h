// Single-entry ZIP files assembled and taken apart byte by byte, and the outside checkers.
#pragma once
#include "zaexception.h"
#include "ziparchiver.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QRandomGenerator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>

namespace ziptest {

// The native error of the engine's exception that the call raises; 0 when it raises none.
inline int NativeErrorOf(const std::function<void()>& call)
{
    // Only EZAException is caught here; an exception of another type passes through to the test.
    // An EZAException whose native error is 0 gives the same result as a call that raised nothing.
    try {
        call();
    } catch (const EZAException& e) {
        return e.NativeError();
    }
    return 0;
}


// The four helpers work in little-endian order whatever the host: Put32 of 0x04034B50 appends 50
// 4B 03 04, the "PK" mark of a local header. Put16 drops everything above the low 16 bits.
inline void Put16(QByteArray& b, uint32_t v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
inline void Put32(QByteArray& b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }
// The uint8_t casts keep a char of 0x80 or more from being sign-extended into the upper bits.
// There is no range check, so the caller must make sure that at + 1 lies inside the array.
inline uint32_t Get16(const QByteArray& b, int at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
inline uint32_t Get32(const QByteArray& b, int at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

// The compressed size is no field of its own, since BuildZip takes it from payload. crc and
// uncompressedSize are independent values which the test has to set to fit the payload.
struct Entry {
    QByteArray name;
    uint16_t version = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    // The upper half is the date: 0x5A21 holds year 45 counted from 1980, month 1 and day 1. The
    // lower half 0 is midnight.
    uint32_t dosDateTime = 0x5A210000; // 2025-01-01 00:00
    uint32_t crc = 0;
    uint32_t uncompressedSize = 0;
    QByteArray extra;
    QByteArray payload; // the bytes stored after the local header
};

// Lays out the local header, the central directory with one record and the end record. crc, sizes
// and flags are written as given and never checked against the payload, so an Entry can also
// describe an inconsistent archive.
inline QByteArray BuildZip(const Entry& e)
{
    // These 24 bytes stand in the same order in both headers. With the signature and one version
    // field they make the 30 bytes of the local header; the central record adds a second version
    // field and its own tail, which makes 46.
    auto common = [&](QByteArray& b) {
        Put16(b, e.flags);
        Put16(b, e.method);
        Put32(b, e.dosDateTime);
        Put32(b, e.crc);
        Put32(b, uint32_t(e.payload.size()));
        Put32(b, e.uncompressedSize);
        Put16(b, uint32_t(e.name.size()));
        Put16(b, uint32_t(e.extra.size()));
    };
    QByteArray zip;
    Put32(zip, 0x04034B50);
    Put16(zip, e.version);
    common(zip);
    zip += e.name + e.extra + e.payload;
    // Must be taken before the central record is appended. For a 5-byte name, no extra field and 3
    // bytes of payload it is 30 + 5 + 3 = 38, and dirSize below becomes 46 + 5 = 51.
    const uint32_t dirStart = uint32_t(zip.size());
    Put32(zip, 0x02014B50);
    // Version made by, then version needed. With the default 20 the upper byte of the first is 0,
    // the DOS host, which is how the 0x20 below comes to mean the archive attribute.
    Put16(zip, e.version);
    Put16(zip, e.version);
    common(zip);
    Put16(zip, 0); // comment
    Put16(zip, 0); // disk
    Put16(zip, 0); // internal attributes
    Put32(zip, 0x20);
    Put32(zip, 0); // local header offset
    zip += e.name + e.extra;
    const uint32_t dirSize = uint32_t(zip.size()) - dirStart;
    Put32(zip, 0x06054B50);
    Put16(zip, 0);
    Put16(zip, 0);
    // Entries on this disk, then entries in total.
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, dirSize);
    Put32(zip, dirStart);
    Put16(zip, 0);
    return zip;
}

// The first entry of a ZIP file from its local header (sizes from the header, no descriptor).
inline Entry ParseFirstEntry(const QByteArray& zip)
{
    Entry e;
    // The size test comes first because Get32 would otherwise read past a short array. On failure
    // the caller gets a default Entry, recognisable by its empty name.
    if (zip.size() < 30 || Get32(zip, 0) != 0x04034B50)
        return e;
    e.version = uint16_t(Get16(zip, 4));
    e.flags = uint16_t(Get16(zip, 6));
    e.method = uint16_t(Get16(zip, 8));
    e.dosDateTime = Get32(zip, 10);
    e.crc = Get32(zip, 14);
    const uint32_t compressed = Get32(zip, 18);
    e.uncompressedSize = Get32(zip, 22);
    const int nameLength = int(Get16(zip, 26));
    const int extraLength = int(Get16(zip, 28));
    e.name = zip.mid(30, nameLength);
    e.extra = zip.mid(30 + nameLength, extraLength);
    // mid() cuts at the end of the array, so a truncated file gives a shorter payload and no
    // error.
    e.payload = zip.mid(30 + nameLength + extraLength, compressed);
    return e;
}

// Replaces an existing file but creates no folders; FolderTest::Put does that first.
inline bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A file that can't be opened and an empty file both give an empty array.
inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};
// Runs an outside tool in a UTF-8 locale (so that it prints non-ASCII names as they are).
inline ToolRun RunTool(const QString& program, const QStringList& args, const QString& workingDir = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    // Error messages of the tool land in output too, mixed with its normal text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(program, args);
    ToolRun r;
    // A tool that isn't installed ends here with exitCode -1 and empty output.
    if (!p.waitForStarted(10000))
        return r;
    // A tool that reads its standard input, for a prompt for instance, sees end of file instead of
    // waiting for an answer.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = p.readAll();
    return r;
}

// The same seed gives the same bytes on each run, so a failing test can be repeated.
inline QByteArray Noise(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}

inline QByteArray Text(int size)
{
    QByteArray b;
    // The current length in each line keeps the lines distinct: the first ends in 0, the second in
    // 35. The last one is cut to reach the exact size.
    while (b.size() < size)
        b += "line of fairly compressible text " + QByteArray::number(b.size()) + "\n";
    return b.left(size);
}

// Every file under a folder: relative name -> content.
inline QMap<QString, QByteArray> Tree(const QString& root)
{
    // The map sorts by name, so two trees compare equal whatever order the folders were read in.
    // Empty folders leave no entry.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out[QDir(root).relativeFilePath(path)] = ReadFile(path);
    }
    return out;
}

// The failures an archiver reports: (name, native error).
struct FailureLog {
    QList<QPair<QString, int>> entries;
    TZAAction answer = fxaIgnore;
    void Attach(TZABaseArchiver& a)
    {
        // The handler keeps a pointer to this log, so the log must stay at its address for as long
        // as the archiver may report. answer is read at each failure and can be changed between
        // operations.
        a.OnProcessFileFailure = [this](TZABaseArchiver*, const QString& name, TZAProcessOperation, int native, int,
                                        const QString&, TZAAction& action) {
            entries.append({name, native});
            action = answer;
        };
    }
};

// Writes an archive of in-memory entries: (name, content, attributes).
struct StreamEntry {
    QString name;
    QByteArray content;
    uint32_t attributes = 0x20;
};
inline void WriteArchive(const QString& zip, const QList<StreamEntry>& entries)
{
    TZipArchiver w;
    w.SetFileName(zevb::platform::WindowsPath(zip));
    w.OpenArchive();
    w.BeginUpdate();
    for (const StreamEntry& e : entries) {
        QBuffer src;
        src.setData(e.content);
        src.open(QIODevice::ReadOnly);
        w.AddFromStream(e.name, &src, 0, e.attributes);
    }
    w.EndUpdate();
    w.CloseArchive();
}

// A test with a temporary folder of its own.
class FolderTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the folder starts empty and goes away with the
    // fixture.
    QTemporaryDir tmp;
    QString P(const QString& rel) const { return tmp.path() + "/" + rel; }
    void Put(const QString& rel, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(P(rel)).path());
        // A failed ASSERT leaves only Put, not the test that called it.
        ASSERT_TRUE(WriteFile(P(rel), data));
    }
};

inline QString Win(const QString& posix)
{
    return zevb::platform::WindowsPath(posix);
}

} // namespace ziptest
