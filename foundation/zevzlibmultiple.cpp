/*
 * Packs files into one container and unpacks them again. A container is a plain run of entries
 * without a header or index of its own: path length and path, name length and name, unpacked and
 * packed size, then a zlib stream. CompressToMemory builds the whole container in memory and
 * CompressToFile writes it out. DecompressStream walks the entries one after another, checking
 * names and sizes before it writes, and DecompressFile opens a container for it. Errors go through
 * Fail into FLastError, which both main routines clear at the start. PackFileToContainer and
 * UnpackContainer are one-call forms with fixed settings.
 */
#include "zevzlibmultiple.h"

#include "codepage.h"
#include "paths.h"
#include "zevsafefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

namespace {

// Read size for both directions; it also serves as the fixed allowance in the size check of
// DecompressStream.
constexpr int kBlock = 1024;

// Lowest byte first, whatever the byte order of the machine: 1000 (0x3E8) becomes E8 03 00 00. The
// u32 lambda in DecompressStream is the reverse.
void PutLE32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// A stored path or name that could reach outside the target folder, or that no file can carry.
bool IsUnsafeComponent(const QString& part)
{
    // A backslash is not tested here; DecompressStream tests for it separately in entry names.
    return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
        || part.contains(QChar(0)) || part.contains(QLatin1Char('\r')) || part.contains(QLatin1Char('\n'))
        || part.contains(QLatin1Char('/')) || part.contains(QLatin1Char(':'));
}

// root + "/" + parts, folder by folder: with create, missing folders are made; a link or a
// file on the way is refused, never followed, so nothing lands outside root.
bool FolderBelow(const QString& root, const QStringList& parts, bool create)
{
    QString dir = root;
    for (const QString& part : parts) {
        dir += QLatin1Char('/') + part;
        const QByteArray raw = QFile::encodeName(dir);
        // An existing entry is no error at this point, since mkdir reports EEXIST for files and
        // links as well; the lstat below decides whether it is a real folder.
        if (create && ::mkdir(raw.constData(), 0777) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        // lstat describes a link itself rather than its target, so a link to a folder fails
        // S_ISDIR. Testing starts with the first part below root; root itself is not examined.
        if (::lstat(raw.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

// Deflate gives at most 1032 bytes for one byte of data (a 258-byte match in two bits).
constexpr uint64_t kMaxInflateRatio = 1032;

} // namespace

void TZEVZlibMultiple::DoProgress(int64_t done, int64_t total)
{
    if (OnProgress)
        OnProgress(done, total);
}

// Returns false in each case, so that callers can record the text and leave, or clear their `ok`
// flag, in one statement.
bool TZEVZlibMultiple::Fail(const QString& text)
{
    FLastError = text;
    return false;
}

// Returns an empty array on failure and drops the entries already packed. An empty file list also
// gives an empty array, but with no error text, and OnCompletedAction still runs.
QByteArray TZEVZlibMultiple::CompressToMemory(const QStringList& files, const QString& baseFolder)
{
    FLastError.clear();
    QByteArray out;
    int64_t total = 0, done = 0;
    // Sizes are summed beforehand only to give DoProgress a total; the bytes actually read are
    // counted separately.
    for (const QString& f : files)
        total += QFileInfo(zevb::platform::NativePath(f)).size();
    for (const QString& file : files) {
        if (OnCompressingFile)
            OnCompressingFile(file);
        // Folder and name, whichever separator the path uses.
        QString folder, name = file;
        // lastIndexOf gives -1 for a separator that does not occur, so the larger value is the
        // last separator of either kind, and -1 means a bare file name.
        const qsizetype cut = std::max(file.lastIndexOf(QLatin1Char('\\')), file.lastIndexOf(QLatin1Char('/')));
        if (cut >= 0) {
            folder = QString(file.left(cut)).replace(QLatin1Char('/'), QLatin1Char('\\'));
            name = file.mid(cut + 1);
        }
        QByteArray storedPath;
        if (StorePaths && !baseFolder.isEmpty()) {
            QString base = QString(baseFolder).replace(QLatin1Char('/'), QLatin1Char('\\'));
            while (base.endsWith(QLatin1Char('\\')))
                base.chop(1);
            if (folder.startsWith(base, Qt::CaseSensitive) && folder.size() > base.size())
                storedPath = zevb::platform::ToAnsi(folder.mid(base.size() + 1));
        }
        const QByteArray storedName = zevb::platform::ToAnsi(name);
        // Each length is stored in one byte, so the limit applies to the converted bytes, not to
        // the characters. A path that ends in a separator has an empty name and is refused here.
        if (storedPath.size() > 255 || storedName.size() > 255 || storedName.isEmpty()) {
            Fail(QStringLiteral("Name too long: %1").arg(file));
            return {};
        }
        // Others may not write the file while it is read, unless IgnoreExclusive; advisory
        // locks are all this system has, so the plain read is the same in both cases.
        QFile src(zevb::platform::NativePath(file));
        if (!src.open(QIODevice::ReadOnly)) {
            Fail(src.errorString());
            return {};
        }
        z_stream zs{};
        // Window bits of 15 select the zlib format with its header and checksum; inflateInit2 uses
        // the same value when unpacking.
        if (deflateInit2(&zs, CompressionLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            Fail(QStringLiteral("Compression failed"));
            return {};
        }
        // The entry's header, its two sizes filled in at the end, and the packed data straight
        // after it: the container is held once, never beside a second copy of the data.
        out.append(char(storedPath.size()));
        out.append(storedPath);
        out.append(char(storedName.size()));
        out.append(storedName);
        // Position of the eight size bytes. They are unknown until the data has been packed, so
        // zeros hold their place.
        const qsizetype sizesAt = out.size();
        PutLE32(out, 0);
        PutLE32(out, 0);
        const qsizetype dataAt = out.size();
        out.reserve(dataAt + qsizetype(deflateBound(&zs, uLong(std::max<qint64>(src.size(), 0)))));
        char in[kBlock];
        char outBuf[4 * kBlock];
        uint64_t size = 0;
        // From here on errors clear this flag instead of returning, so that deflateEnd is reached
        // and zlib's memory is released.
        bool ok = true;
        for (bool finish = false; !finish && ok;) {
            const qint64 n = src.read(in, kBlock);
            if (n < 0) {
                ok = Fail(src.errorString());
                break;
            }
            // A file of 1500 bytes finishes with its second read of 476 bytes. One of 2048 bytes
            // needs a third read, which returns 0 and finishes the stream without new input; an
            // empty file takes that path at once.
            finish = n < kBlock && src.atEnd();
            if (n == 0)
                finish = true;
            size += uint64_t(n);
            zs.next_in = reinterpret_cast<Bytef*>(in);
            zs.avail_in = uInt(n);
            int rc;
            do {
                zs.next_out = reinterpret_cast<Bytef*>(outBuf);
                zs.avail_out = sizeof outBuf;
                rc = deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
                if (rc == Z_STREAM_ERROR) {
                    ok = Fail(QStringLiteral("Compression failed"));
                    break;
                }
                // A full buffer may mean that more output is waiting, so deflate is called again
                // with the same input. On the last block the loop goes on until Z_STREAM_END, or
                // the stream would lack its end.
                out.append(outBuf, qsizetype(sizeof outBuf - zs.avail_out));
            } while (zs.avail_out == 0 || (finish && rc != Z_STREAM_END));
            done += n;
            DoProgress(done, total);
        }
        deflateEnd(&zs);
        if (!ok)
            return {};
        const qint64 packed = out.size() - dataAt;
        // Both sizes are stored in 32 bits, so 4294967295 bytes is the most an entry can record,
        // packed or unpacked.
        if (packed > 0xFFFFFFFFLL || size > 0xFFFFFFFFull) {
            Fail(QStringLiteral("File too large: %1").arg(file));
            return {};
        }
        QByteArray sizes;
        PutLE32(sizes, uint32_t(size & 0xFFFFFFFFu));
        PutLE32(sizes, uint32_t(packed));
        // Replaces eight bytes with eight bytes, so the packed data behind them does not move.
        out.replace(sizesAt, sizes.size(), sizes);
        if (OnCompressedFile)
            OnCompressedFile(file, int64_t(size));
    }
    if (OnCompletedAction)
        OnCompletedAction();
    return out;
}

bool TZEVZlibMultiple::CompressToFile(const QStringList& files, const QString& container, const QString& baseFolder)
{
    const QByteArray data = CompressToMemory(files, baseFolder);
    // One packed file takes at least 11 bytes before its data (two lengths, a name of one byte or
    // more, two sizes), so empty data for a non-empty list means failure. An empty list writes an
    // empty container.
    if (data.isEmpty() && !files.isEmpty())
        return false;
    // Replaced atomically: the old container stays whole until the new one is on disk.
    TZEVSafeFile out(zevb::platform::NativePath(container));
    if (!out.Open() || !out.Write(data.constData(), data.size()) || !out.Commit())
        return Fail(out.ErrorText());
    return true;
}

// Needs a source that can seek and report its size. Entries are handled in order, and a failure
// ends the run while files already extracted stay in place. An empty source succeeds without
// writing a file.
bool TZEVZlibMultiple::DecompressStream(QIODevice& source, const QString& folder, bool usePaths, bool overwrite,
                                        bool plainNamesOnly)
{
    FLastError.clear();
    const QString root = zevb::platform::NativePath(folder);
    if (root.isEmpty())
        return Fail(QStringLiteral("Invalid path."));
    const int64_t total = source.size();
    auto readExact = [&](qint64 n, QByteArray& into) {
        into = source.read(n);
        return into.size() == n;
    };
    while (!source.atEnd()) {
        QByteArray b, path, name, sizes;
        // The order of reads is the layout of the header. The cast to uint8_t matters where char
        // is signed: a length byte of 200 would otherwise become -56. A length of 0 reads nothing
        // and passes.
        if (!readExact(1, b) || !readExact(uint8_t(b[0]), path) || !readExact(1, b)
            || !readExact(uint8_t(b[0]), name) || !readExact(8, sizes))
            return Fail(QStringLiteral("Invalid file format"));
        auto u32 = [&](int at) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; --i)
                v = (v << 8) | uint8_t(sizes[at + i]);
            return v;
        };
        // Both sizes come from the container and are compared before inflating: 10 packed bytes
        // may announce at most 10 * 1032 + 1024 = 11344 bytes.
        const uint32_t size = u32(0), packedSize = u32(4);

        const QString entryName = zevb::platform::FromAnsi(name);
        const QString folderPath = zevb::platform::FromAnsi(path);
        if (IsUnsafeComponent(entryName) || entryName.contains(QLatin1Char('\\')))
            return Fail(QStringLiteral("Invalid file name in container: %1").arg(entryName));
        // The folders below the root: empty and "." steps are nothing, ".." is refused.
        QStringList pathParts;
        if (!path.isEmpty()) {
            QList<QStringView> steps;
            // In this mode one entry with a stored path ends the run, even if usePaths is false.
            if (plainNamesOnly)
                return Fail(QStringLiteral("Invalid file name in container: %1").arg(entryName));
            if (!zevb::platform::NameStaysBelow(folderPath, &steps))
                return Fail(QStringLiteral("Invalid folder in container: %1").arg(folderPath));
            for (const QStringView step : std::as_const(steps)) {
                if (IsUnsafeComponent(step.toString()))
                    return Fail(QStringLiteral("Invalid folder in container: %1").arg(step));
                // Copied into a QString, since a QStringView does not own its characters.
                pathParts << step.toString();
            }
        }
        // A size no zlib stream of packedSize bytes can reach is damage, refused before inflating.
        if (uint64_t(size) > uint64_t(packedSize) * kMaxInflateRatio + kBlock)
            return Fail(QStringLiteral("Invalid file format"));
        const QStringList& folders = pathParts;
        // Folders are created even if usePaths is false or the file is skipped below. Root is made
        // first, because FolderBelow creates only the levels under it.
        if (ForceDirectoriesFlag && (!QDir().mkpath(root) || !FolderBelow(root, folders, true)))
            return Fail(QStringLiteral("Cannot create directory"));
        QString targetDir = root;
        if (usePaths && !folders.isEmpty()) {
            // Checks the folders again without creating them; with ForceDirectoriesFlag off this
            // is their only check, and a missing folder fails here.
            if (!FolderBelow(root, folders, false))
                return Fail(QStringLiteral("Invalid folder in container: %1").arg(folders.join(QLatin1Char('\\'))));
            targetDir += QLatin1Char('/') + folders.join(QLatin1Char('/'));
        }
        const QString target = targetDir + QLatin1Char('/') + entryName;

        // An existing file is left alone unless overwrite is set, and OnDecompressingFile is not
        // called for it.
        bool skip = QFileInfo::exists(target) && !overwrite;
        if (!skip && OnDecompressingFile)
            OnDecompressingFile(target, skip);
        if (skip) {
            // The packed data must be passed over, or the next round would read it as an entry
            // header.
            if (!source.seek(source.pos() + packedSize))
                return Fail(QStringLiteral("Invalid file format"));
            continue;
        }

        // Inflated under a temporary name, renamed over the target once complete.
        TZEVSafeFile tmp(target);
        if (!tmp.Open())
            return Fail(QStringLiteral("Cannot create file."));
        z_stream zs{};
        if (inflateInit2(&zs, 15) != Z_OK)
            return Fail(QStringLiteral("Invalid file format"));
        uint64_t written = 0;
        uint32_t left = packedSize;
        int rc = Z_OK;
        char in[kBlock], out[kBlock];
        bool ok = true;
        while (ok && rc != Z_STREAM_END) {
            if (zs.avail_in == 0) {
                // Reading is capped by what is left of this entry, so it cannot run into the next
                // header. If nothing is left and zlib still wants input, n is 0 and the entry
                // fails.
                const qint64 want = std::min<qint64>(kBlock, left);
                const qint64 n = want > 0 ? source.read(in, want) : 0;
                if (n <= 0) {
                    ok = false; // the stream ends before its data does
                    break;
                }
                left -= uint32_t(n);
                zs.next_in = reinterpret_cast<Bytef*>(in);
                zs.avail_in = uInt(n);
            }
            // Room for one byte more than the entry may still hold: inflating stops at the
            // declared size, and a stream that goes on past it is refused unwritten.
            const uint64_t room = std::min<uint64_t>(kBlock, uint64_t(size) - written + 1);
            // With size 1000, room is 1001 at the start and 1 once 1000 bytes are written, so
            // inflate always has output space and can still reach the end of its stream. An entry
            // of size 0 also starts with 1.
            zs.next_out = reinterpret_cast<Bytef*>(out);
            zs.avail_out = uInt(room);
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                ok = false;
                break;
            }
            const qint64 got = qint64(room - zs.avail_out);
            // Tested before writing, so the one surplus byte that room allows never reaches the
            // file.
            if (written + uint64_t(got) > size) {
                ok = false;
                break;
            }
            if (!tmp.Write(out, got))
                ok = false;
            written += uint64_t(got);
            DoProgress(source.pos(), total);
        }
        // Reached on failure too, because the loop above leaves with break rather than return.
        inflateEnd(&zs);
        // The data must end where the header says, and hold the announced number of bytes.
        if (ok && (left != 0 || zs.avail_in != 0 || written != size))
            ok = false;
        // Must come before Commit, which puts the new file in place of the target.
        if (!ok)
            return Fail(QStringLiteral("Invalid file format"));
        if (!tmp.Commit())
            return Fail(tmp.ErrorText());
        if (OnDecompressedFile)
            OnDecompressedFile(target, int64_t(written));
    }
    if (OnCompletedAction)
        OnCompletedAction();
    return true;
}

bool TZEVZlibMultiple::DecompressFile(const QString& container, const QString& folder, bool usePaths,
                                      bool overwrite, bool plainNamesOnly)
{
    QFile in(zevb::platform::NativePath(container));
    if (!in.open(QIODevice::ReadOnly))
        return Fail(in.errorString());
    return DecompressStream(in, folder, usePaths, overwrite, plainNamesOnly);
}

bool PackFileToContainer(const QString& fileName, const QString& containerName)
{
    if (fileName.isEmpty() || containerName.isEmpty())
        return false;
    TZEVZlibMultiple z;
    z.IgnoreExclusive = true;
    // Only the bare name is stored, which matches UnpackContainer, where a stored path is refused.
    z.StorePaths = false;
    return z.CompressToFile({fileName}, containerName);
}

bool UnpackContainer(const QString& containerName, const QString& targetFolder)
{
    if (containerName.isEmpty() || targetFolder.isEmpty())
        return false;
    TZEVZlibMultiple z;
    // Existing files are overwritten, and plainNamesOnly puts each entry directly into the target
    // folder. The object is local, so its error text is gone on return and the caller learns only
    // success or failure.
    return z.DecompressFile(containerName, targetFolder, true, true, true);
}
