// The mark of an unfinished run, read and acted on by the sweep of the next run of its backup set.
// The input is the mark beside the archive "p" and in the plain-copy folder "q" of the swept
// folder "target". Before it is written there, each "{<path>}" in it naming an entry of the
// scratch folder becomes that entry's identity as a mark records it ("<device> <inode> <size>
// <time>" for a file, "<device> <inode>" for a folder), so that records can name what is really
// there: the run's files, its work folder, and files outside the swept folder, also reached
// through links in it. Whatever the mark says, nothing outside the swept folder changes, and a
// file there of no archive's name stays.
#include "fuzzcommon.h"

#include "engine/jobs/unfinishedmark.h"
#include "platform/fileinfo.h"
#include "platform/paths.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::abort();
}

// Every entry below root, never through a link: its kind and size, a file's bytes, a link's text.
QMap<QString, QByteArray> StateOf(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QByteArray line = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(qint64(st.st_size));
        if (S_ISREG(st.st_mode)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                line += ' ' + f.readAll();
        } else if (S_ISLNK(st.st_mode)) {
            line += ' ' + QFile::encodeName(QFile::symLinkTarget(path));
        }
        out.insert(QDir(root).relativeFilePath(path), line);
    }
    return out;
}

// The input with each "{<path>}" that names an entry of run replaced by its identity.
QByteArray WithIdentities(const QByteArray& input, const QString& run)
{
    QByteArray out;
    qsizetype at = 0;
    while (at < input.size()) {
        const qsizetype open = input.indexOf('{', at);
        const qsizetype close = open < 0 ? -1 : input.indexOf('}', open);
        if (open < 0 || close < 0 || close - open > 200) {
            out += input.mid(at);
            break;
        }
        out += input.mid(at, open - at);
        const QByteArray name = input.mid(open + 1, close - open - 1);
        struct stat st {};
        if (!name.isEmpty() && !name.contains('\0')
            && ::lstat(QFile::encodeName(run + QLatin1Char('/') + QString::fromUtf8(name)).constData(), &st) == 0) {
            out += QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino));
            if (!S_ISDIR(st.st_mode))
                out += ' ' + QByteArray::number(qint64(st.st_size)) + ' '
                       + QByteArray::number(zevb::platform::ModifiedNs(st));
        } else {
            out += input.mid(open, close - open + 1);
        }
        at = close + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    if (size > (1 << 20))
        return 0;
    const QString run = zevbFuzzRunFolder({QStringLiteral("target/.zevbwork-p"), QStringLiteral("target/q/sub"),
                                           QStringLiteral("outside/sub")});
    const QString target = run + QStringLiteral("/target"), outside = run + QStringLiteral("/outside");
    // The run's own files, a file of no archive's name, and links out of the swept folder.
    WriteFile(target + QStringLiteral("/p.zip"), "PK the unfinished archive");
    WriteFile(target + QStringLiteral("/p.z01"), "PK its first volume");
    WriteFile(target + QStringLiteral("/.zevbwork-p/p.zip"), "PK half written");
    WriteFile(target + QStringLiteral("/q/a.txt"), "a copied file");
    WriteFile(target + QStringLiteral("/q/sub/b.txt"), "another copied file");
    WriteFile(target + QStringLiteral("/notes.txt"), "the user's own notes");
    // Outside: files of the archive's names and of the copies' paths.
    WriteFile(outside + QStringLiteral("/keep.txt"), "must survive");
    WriteFile(outside + QStringLiteral("/p.zip"), "PK another archive of that name");
    WriteFile(outside + QStringLiteral("/a.txt"), "outside, of a copied file's name");
    WriteFile(outside + QStringLiteral("/sub/b.txt"), "outside, of a copied file's path");
    if (::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(target + QStringLiteral("/out")).constData()) != 0
        || ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(target + QStringLiteral("/q/out")).constData()) != 0
        || ::symlink(QFile::encodeName(outside + QStringLiteral("/p.zip")).constData(),
                     QFile::encodeName(target + QStringLiteral("/p.z02")).constData())
               != 0
        || ::symlink("../outside/sub", QFile::encodeName(target + QStringLiteral("/q/sub2")).constData()) != 0)
        std::abort();
    const QByteArray mark = WithIdentities(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), run);
    WriteFile(target + QLatin1Char('/') + TUnfinishedMark::ArchiveMarkName(QStringLiteral("p")), mark);
    WriteFile(target + QStringLiteral("/q/") + TUnfinishedMark::FolderMarkName(), mark);
    const QMap<QString, QByteArray> before = StateOf(outside);
    TUnfinishedMark::Sweep(zevb::platform::WindowsPath(target) + QLatin1Char('\\'), "fuzzowner", "fuzzwriter",
                           [](const QString&) { return false; }, [](const QString&, int) {});
    if (StateOf(outside) != before || !QFile::exists(target + QStringLiteral("/notes.txt")))
        std::abort();
    return 0;
}
