// Unpacks a multi-file zlib container taken from outside into a fresh folder, with stored
// folders honoured: nothing lands beside or above that folder, no link is made, and the files
// hold no more than deflate can give for the container's size.
#include "fuzzcommon.h"
#include "foundation/zevzlibmultiple.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QString run = zevbFuzzRunFolder({QStringLiteral("target")});
    const QString target = run + QStringLiteral("/target");

    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    TZEVZlibMultiple z;
    z.DecompressStream(source, zevb::platform::WindowsPath(target), true, true);

    // Only the target folder beside and above it.
    for (const QString& folder : {zevbFuzzScratch(), run}) {
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (names != QStringList{folder == run ? QStringLiteral("target") : QStringLiteral("run")})
            std::abort();
    }
    uint64_t total = 0;
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi = it.nextFileInfo();
        if (fi.isSymLink() || !(fi.isDir() || fi.isFile()))
            std::abort();
        if (fi.isFile())
            total += uint64_t(fi.size());
    }
    // Every entry has a header of at least 10 bytes and at most 1032 bytes per packed byte.
    if (total > 1032 * uint64_t(size) + 1024 * (uint64_t(size) / 10 + 1))
        std::abort();
    return 0;
}
