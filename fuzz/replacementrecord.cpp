// Reads the record a one-archive run keeps while it replaces its archive (".zevbreplace", every
// version) from the folder it lies in, as the next run does after a kill. Before the input is
// written there, "{f}" and "{d}" in it become the description of the target's file "p.zip" and
// folder "p" as the record's writer gives them (kind, device, inode, size, time, checksum), so
// that records can name what is really there. A record that reads names plain entries of one
// folder only; what it matches in the target is one of the target's own entries of that kind;
// written again it reads back as written.
#include "fuzzcommon.h"

#include "engine/jobs/replacementrecord.h"

#include <QByteArray>
#include <QFile>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Described(const TReplacementRecord::TEntry& entry)
{
    return QByteArray(entry.Folder ? "d " : "f ") + QByteArray::number(entry.Device) + ' ' + QByteArray::number(entry.Inode)
           + ' ' + QByteArray::number(entry.Size) + ' ' + QByteArray::number(entry.Modified) + ' '
           + (entry.Sum.isEmpty() ? QByteArray("-") : entry.Sum);
}

bool IsPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool Same(const TReplacementRecord::TEntry& a, const TReplacementRecord::TEntry& b)
{
    return a.Name == b.Name && a.Folder == b.Folder && a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size
           && a.Modified == b.Modified && a.Sum == b.Sum;
}

bool Same(const TReplacementRecord& a, const TReplacementRecord& b)
{
    if (a.Staging != b.Staging || a.Entry != b.Entry || a.Old.size() != b.Old.size() || a.New.size() != b.New.size())
        return false;
    for (qsizetype i = 0; i < a.Old.size(); ++i)
        if (!Same(a.Old.at(i), b.Old.at(i)))
            return false;
    for (qsizetype i = 0; i < a.New.size(); ++i)
        if (!Same(a.New.at(i), b.New.at(i)))
            return false;
    return true;
}

int OpenFolder(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    return fd;
}

QByteArray ReadRecordFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    if (size > (1 << 20))
        return 0;
    const QString run = zevbFuzzRunFolder({QStringLiteral("aside"), QStringLiteral("again"), QStringLiteral("more"),
                                           QStringLiteral("target/p")});
    {
        QFile archive(run + QStringLiteral("/target/p.zip"));
        if (!archive.open(QIODevice::WriteOnly) || archive.write("PK the old archive") < 0)
            std::abort();
    }
    const int target = OpenFolder(run + QStringLiteral("/target"));
    TReplacementRecord::TEntry file, folder;
    if (!TReplacementRecord::Describe(target, QStringLiteral("p.zip"), file)
        || !TReplacementRecord::Describe(target, QStringLiteral("p"), folder))
        std::abort();
    QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    input.replace("{f}", Described(file)).replace("{d}", Described(folder));
    {
        QFile record(run + QStringLiteral("/aside/") + TReplacementRecord::FileName());
        if (!record.open(QIODevice::WriteOnly) || record.write(input) != input.size())
            std::abort();
    }
    const int aside = OpenFolder(run + QStringLiteral("/aside"));
    const int again = OpenFolder(run + QStringLiteral("/again"));
    const int more = OpenFolder(run + QStringLiteral("/more"));
    TReplacementRecord record;
    if (record.Read(aside)) {
        if (!IsPlainName(record.Staging))
            std::abort();
        for (const QList<TReplacementRecord::TEntry>* entries : {&record.Old, &record.New})
            for (const TReplacementRecord::TEntry& entry : *entries) {
                if (!IsPlainName(entry.Name))
                    std::abort();
                // Only what is in the target, as the kind it is there.
                const bool matches = TReplacementRecord::Matches(target, entry);
                if (matches
                    && !((entry.Name == QLatin1String("p.zip") && !entry.Folder)
                         || (entry.Name == QLatin1String("p") && entry.Folder)))
                    std::abort();
                if (record.NewInPlace(target, aside, entry) && !matches)
                    std::abort();
            }
        // Written again, it reads back as written, and writes the same again.
        TReplacementRecord first, second;
        if (!record.Write(again) || !first.Read(again) || !first.Write(more) || !second.Read(more) || !Same(first, second)
            || ReadRecordFile(run + QStringLiteral("/again/") + TReplacementRecord::FileName())
                   != ReadRecordFile(run + QStringLiteral("/more/") + TReplacementRecord::FileName()))
            std::abort();
        TReplacementRecord::Remove(again);
        TReplacementRecord::Remove(more);
    }
    ::close(target);
    ::close(aside);
    ::close(again);
    ::close(more);
    return 0;
}
