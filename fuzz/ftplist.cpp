// Parses a directory listing as a server might send it, line by line (Unix, ISO-dated, DOS and
// machine forms). An entry always has a name that is a part of its line, without line breaks, a size of 0 or more
// and a kind of 0 or 1; names decode to text.
#include "fuzzcommon.h"
#include "engine/ftp/zevftplist.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QDateTime now(QDate(2024, 2, 29), QTime(23, 59));
    for (const QByteArray& line : text.split('\n')) {
        for (int form = 0; form < 2; ++form) {
            zevftp::TListLine entry;
            const zevftp::TLineRead read =
                form == 0 ? zevftp::ReadListLine(line, entry, now) : zevftp::ReadMachineListLine(line, entry);
            if (read != zevftp::TLineRead::Entry)
                continue;
            if (entry.Name.isEmpty() || entry.Name.contains('\n') || entry.Name.contains('\r')
                || !line.contains(entry.Name))
                std::abort();
            if (entry.Size < 0 || (entry.Kind != 0 && entry.Kind != 1))
                std::abort();
            if (zevftp::DecodeName(entry.Name).isEmpty())
                std::abort();
        }
    }
    return 0;
}
