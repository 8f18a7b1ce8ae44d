// Decrypts an encrypted file taken from outside (a restore's source) with the encryptor:
// whatever the bytes, the result is one of its codes, a target appears only on success and then
// matches the CRC of the header, and nothing else is left in the target's or the work folder.
#include "fuzzcommon.h"
#include "archivers/encryptor.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QString run = zevbFuzzRunFolder({QStringLiteral("out"), QStringLiteral("work")});
    const QString source = run + QStringLiteral("/out/in.encrypted");
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly)
            || f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    auto win = [](const QString& p) { return zevb::platform::WindowsPath(p); };
    TZEVBEncryptor e;
    e.SetFileKey("fuzz");
    e.WorkFolder = win(run + QStringLiteral("/work")) + QLatin1Char('\\');
    int asked = 0;
    e.OnPassword = [&](TZEVBEncryptor*, const QString&, QString& password, bool&) {
        password = ++asked == 1 ? QStringLiteral("fuzz2") : QString();
    };
    const QString target = run + QStringLiteral("/out/plain");
    const int result = e.DecryptFile(win(source), win(target));
    if (result != 0 && result != 1 && result != 5)
        std::abort();
    if (asked > 2)
        std::abort();
    QStringList expected{QStringLiteral("in.encrypted")};
    if (result == 0) {
        expected.append(QStringLiteral("plain"));
        const QByteArray header(reinterpret_cast<const char*>(data), qMin<qsizetype>(12, qsizetype(size)));
        const uint32_t crc = FileCRC32(win(target));
        if (header.mid(4) != QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper().toLatin1())
            std::abort();
        if (QFile(target).size() > qint64(size))
            std::abort();
    }
    const auto names = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    if (names(run + QStringLiteral("/out")) != expected || !names(run + QStringLiteral("/work")).isEmpty())
        std::abort();
    return 0;
}
