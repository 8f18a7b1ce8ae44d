// Table names from a server become dump file names: each is a safe single file name of at most
// 255 bytes, and two different names never share a file. The input holds two names split at
// the first byte 0x01.
#include "fuzzcommon.h"
#include "mysqlfilenames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\x01');
    const QString first = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString second = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));
    for (const QString& name : {first, second}) {
        const QString file = mysqlfilenames::TableFileName(name);
        if (!mysqlfilenames::IsSafeFileName(file) || file.toUtf8().size() > 255 || file.startsWith(u'.'))
            std::abort();
    }
    if (split >= 0 && first != second &&
        mysqlfilenames::TableFileName(first) == mysqlfilenames::TableFileName(second))
        std::abort();
    return 0;
}
