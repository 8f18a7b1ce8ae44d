// Opens an archive held in a writable memory buffer, lists it, tests every entry and extracts
// each into memory. Reading never changes the buffer: no seek may grow it, no write may land.
#include "fuzzcommon.h"
#include "zip/ziparchiver.h"

#include <QBuffer>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    if (size == 0)
        return 0; // an empty stream is a new archive, written at closing
    const QByteArray original(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray bytes = original;
    bytes.detach();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);

    TZipArchiver a;
    a.SetPassword("fuzz");
    int asked = 0;
    a.OnPassword = [&](TZABaseArchiver*, const QString&, QByteArray& password, bool& skip) {
        // One retry with the same password, then skip.
        password = "fuzz";
        skip = ++asked > 1;
    };
    a.OnProcessFileFailure = [](TZABaseArchiver*, const QString&, TZAProcessOperation, int, int, const QString&,
                                TZAAction& action) { action = fxaIgnore; };
    try {
        a.OpenArchiveStream(&buffer, false);
        TZAArchiveItem item;
        for (bool found = a.FindFirst("*", item, 0x28BF); found; found = a.FindNext(item)) {
        }
        a.FileMasks() << "*";
        a.TestFiles();
        for (int i = 0; i < a.EntryCount(); ++i) {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            // The entry the name leads to (the first of twins, a mask match).
            const QString name = a.Entry(i).EntryName;
            int index = -1;
            if (!a.FindEntryIndex(name, index))
                continue;
            try {
                asked = 0;
                a.ExtractToStream(name, &out);
            } catch (const EZAException&) {
            }
            // Never more than the entry declares.
            if (uint64_t(out.size()) > a.Entry(index).RealUncompressedSize())
                std::abort();
        }
    } catch (const EZAException&) {
    }
    if (bytes.size() != original.size() || bytes != original)
        std::abort();
    a.CloseArchive();
    if (bytes != original)
        std::abort();
    return 0;
}
