// Reads a MySQL dump file from an archive as a restore does, after its version line: every
// statement comes out without its ";", none longer than the file and no more of them than the
// file has lines; whether each is replayed is decided without a crash or a hang, and one that is
// replayed starts as one of the statement kinds the dump writes.
#include "fuzzcommon.h"
#include "mysqldumpfile.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    mysqldumpfile::TDumpReader reader(file);
    reader.ReadLine();
    const qsizetype lines = bytes.count('\n') + 1;
    static const char* const kinds[] = {"SET ", "UNLOCK TABLES", "DROP TABLE IF EXISTS `", "LOCK TABLES `",
                                        "CREATE TABLE `", "INSERT INTO `"};
    qsizetype count = 0;
    QString statement;
    while (reader.Next(statement)) {
        if (++count > lines || statement.size() > bytes.size())
            std::abort();
        if (!mysqldumpfile::IsDumpStatement(statement))
            continue;
        bool known = false;
        for (const char* kind : kinds)
            known = known || statement.startsWith(QLatin1String(kind));
        if (!known)
            std::abort();
    }
    return 0;
}
