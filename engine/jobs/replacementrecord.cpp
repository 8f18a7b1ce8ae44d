/*
 * Keeps a text file that tells the entries of an old and a new archive apart after they were
 * renamed. Describe takes a snapshot of one entry; Write stores the Old and New snapshots, and
 * Read fills them in again. Matches takes a fresh snapshot and compares it with a stored one, and
 * NewInPlace builds on it for the target folder. All access goes through folder descriptors that
 * the caller opens and closes.
 */
#include "jobs/replacementrecord.h"

#include "platform/fileinfo.h"
#include "platform/heldfolder.h"
#include "platform/recordedidentity.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kRecordName = QStringLiteral(".zevbreplace");
const QByteArray kRecordVersion = QByteArrayLiteral("zevbreplace 3");
const QByteArray kWithoutEntry = QByteArrayLiteral("zevbreplace 2");
const QByteArray kEarlierVersion = QByteArrayLiteral("zevbreplace 1");

// Eight fields parted by single spaces; percent-encoding keeps a space or newline in a name from
// splitting the line. A folder "my docs" on device 5, inode 12, gives "old d 5 12 -1 0 -
// my%20docs".
QByteArray Line(const QByteArray& kind, const TReplacementRecord::TEntry& entry)
{
    return kind + (entry.Folder ? " d " : " f ") + QByteArray::number(entry.Device) + ' '
           + QByteArray::number(entry.Inode) + ' ' + QByteArray::number(entry.Size) + ' '
           + QByteArray::number(entry.Modified) + ' ' + (entry.Folder || entry.Sum.isEmpty() ? QByteArray("-") : entry.Sum)
           + ' ' + entry.Name.toUtf8().toPercentEncoding() + '\n';
}

// Checked before a name reaches the system calls and again when one is read back: a slash or ".."
// would lead out of the folder, and a null would cut the name short there.
bool IsPlainEntryName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

const QString& TReplacementRecord::FileName()
{
    return kRecordName;
}

// On false the entry may already be partly filled, so use it only after true.
bool TReplacementRecord::Describe(int dirFd, const QString& name, TEntry& entry)
{
    struct stat st {};
    if (!IsPlainEntryName(name)
        || ::fstatat(dirFd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        return false;
    entry.Name = name;
    entry.Folder = S_ISDIR(st.st_mode);
    entry.Device = quint64(st.st_dev);
    entry.Inode = quint64(st.st_ino);
    // A folder's own size and time change with what is put in it.
    entry.Size = entry.Folder ? -1 : qint64(st.st_size);
    entry.Modified = entry.Folder ? 0 : zevb::platform::ModifiedNs(st);
    entry.Sum.clear();
    if (entry.Folder)
        return true;
    // The checksum of the file the name led to when looked at.
    const int fd = ::openat(dirFd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The name may lead to another file by the time it is opened. Only the same device and inode
    // let the checksum join the size and time taken above.
    struct stat opened {};
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    entry.Sum = same ? zevb::platform::EndsChecksum(fd) : QByteArray();
    ::close(fd);
    return !entry.Sum.isEmpty();
}

bool TReplacementRecord::Matches(int dirFd, const TEntry& entry)
{
    TEntry now;
    // Device and inode are left to MayBeRecorded below; a checksum is compared only when the
    // record has one.
    if (!Describe(dirFd, entry.Name, now) || now.Folder != entry.Folder || now.Size != entry.Size
        || now.Modified != entry.Modified || (!entry.Sum.isEmpty() && now.Sum != entry.Sum))
        return false;
    // Only this account's, as the owner rule counts it: a file given to another is theirs now.
    struct stat st {};
    // This second look must find the object Describe just saw, or the owner check would speak of a
    // different file than the one compared.
    return ::fstatat(dirFd, QFile::encodeName(entry.Name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
           && quint64(st.st_dev) == now.Device && quint64(st.st_ino) == now.Inode && zevb::platform::IsOwnObject(st)
           && zevb::platform::MayBeRecorded(st, {entry.Device, entry.Inode}, zevb::platform::InodeNumbersLast(dirFd));
}

bool TReplacementRecord::NewInPlace(int targetFd, int asideFd, const TEntry& entry) const
{
    if (!Matches(targetFd, entry))
        return false;
    if (!entry.Folder)
        return true;
    // Folders carry no size, time or checksum, so the old and new one can look alike here; without
    // an aside folder the answer is false.
    for (const TEntry& old : Old)
        if (old.Name == entry.Name && old.Folder)
            return asideFd >= 0 && Matches(asideFd, old);
    return true;
}

bool TReplacementRecord::Write(int asideFd) const
{
    QByteArray data = (Entry.isEmpty() ? kWithoutEntry : kRecordVersion) + '\n' + "staging " + Staging.toUtf8().toPercentEncoding() + '\n';
    for (const TEntry& entry : Old)
        data += Line("old", entry);
    for (const TEntry& entry : New)
        data += Line("new", entry);
    if (!Entry.isEmpty())
        data += "entry " + Entry.toPercentEncoding() + '\n';
    data += "ready\n";
    const QByteArray name = QFile::encodeName(kRecordName);
    const int fd = ::openat(asideFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qint64 written = 0;
    // A write may take only part: of 100 bytes, 60 taken leaves 40 to write from offset 60.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool ok = written == data.size() && ::fsync(fd) == 0;
    ::close(fd);
    // A partial file left behind would make the next Write fail on O_EXCL.
    if (!ok) {
        ::unlinkat(asideFd, name.constData(), 0);
        return false;
    }
    ::fsync(asideFd);
    return true;
}

// Use the fields only after true: a line rejected midway leaves those before it filled in.
bool TReplacementRecord::Read(int asideFd)
{
    Staging.clear();
    Old.clear();
    New.clear();
    Entry.clear();
    const int fd = ::openat(asideFd, QFile::encodeName(kRecordName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    QByteArray data;
    // A file refused here leaves the data empty, which then fails the version check.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && zevb::platform::IsOwnObject(st) && st.st_size < (16 << 20)) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            data.append(buffer, n);
        }
    }
    ::close(fd);
    const QList<QByteArray> lines = data.split('\n');
    const bool earlier = lines.value(0) == kEarlierVersion;
    const bool withEntry = lines.value(0) == kRecordVersion;
    if (!withEntry && lines.value(0) != kWithoutEntry && !earlier)
        return false;
    bool ready = false;
    for (qsizetype i = 1; i < lines.size() && !ready; ++i) {
        const QList<QByteArray> parts = lines.at(i).split(' ');
        const QByteArray kind = parts.value(0);
        if (kind == "ready") {
            ready = true;
        } else if (kind == "staging" && parts.size() == 2) {
            Staging = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(1)));
        } else if (kind == "entry" && withEntry && parts.size() == 2 && Entry.isEmpty()) {
            Entry = QByteArray::fromPercentEncoding(parts.at(1));
        } else if ((kind == "old" || kind == "new") && parts.size() == (earlier ? 7 : 8)) {
            TEntry entry;
            bool ok[4] = {};
            entry.Folder = parts.at(1) == "d";
            entry.Device = parts.at(2).toULongLong(&ok[0]);
            entry.Inode = parts.at(3).toULongLong(&ok[1]);
            entry.Size = parts.at(4).toLongLong(&ok[2]);
            entry.Modified = parts.at(5).toLongLong(&ok[3]);
            // The earlier version has seven fields, so its field 6 is already the name, not a
            // checksum.
            if (!earlier && parts.at(6) != "-")
                entry.Sum = parts.at(6);
            entry.Name = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.last()));
            if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !IsPlainEntryName(entry.Name))
                return false;
            (kind == "old" ? Old : New) << entry;
        } else {
            // An unknown kind or a wrong field count rejects the whole record, not just its line.
            return false;
        }
    }
    return ready && IsPlainEntryName(Staging);
}

void TReplacementRecord::Remove(int asideFd)
{
    ::unlinkat(asideFd, QFile::encodeName(kRecordName).constData(), 0);
}
