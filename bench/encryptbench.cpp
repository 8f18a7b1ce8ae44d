// File encryptor throughput beside openssl's AES-128-ECB on the same file.
// Usage: encryptbench [--size-mib N] [--folder DIR]
// Writes a file of N MiB (default 1024) of incompressible data in DIR (default: a new folder in
// the temporary folder), then times: the encryptor's EncryptFile (which deciphers the result
// again to check it), its DecryptFile, and `openssl enc -aes-128-ecb` both ways with the same
// key. Prints MB/s (1 MB = 10^6 bytes) of the plain size; exits 1 when a step fails.
#include "archivers/encryptor.h"
#include "archivers/zevcompressor.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

QString Win(const QString& path)
{
    return zevb::platform::WindowsPath(QFileInfo(path).absoluteFilePath());
}

void Report(const char* what, int64_t bytes, qint64 ms)
{
    std::printf("%-38s %8.1f MB/s  (%.2f s)\n", what, ms > 0 ? double(bytes) / 1e3 / double(ms) : 0.0,
                double(ms) / 1000.0);
    std::fflush(stdout);
}

bool Openssl(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int64_t mib = 1024;
    QString folder;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--size-mib" && i + 1 < args.size())
            mib = args[++i].toLongLong();
        else if (args[i] == "--folder" && i + 1 < args.size())
            folder = args[++i];
        else {
            std::fprintf(stderr, "usage: encryptbench [--size-mib N] [--folder DIR]\n");
            return 2;
        }
    }
    std::unique_ptr<QTemporaryDir> tmp;
    if (folder.isEmpty()) {
        tmp = std::make_unique<QTemporaryDir>();
        folder = tmp->path();
    }
    const QString plain = folder + "/plain.bin";
    const QString enc = folder + "/plain.encrypted";
    const QString dec = folder + "/plain.decrypted";
    const int64_t bytes = mib << 20;
    {
        QFile f(plain);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator gen(42);
        for (int64_t i = 0; i < mib; ++i) {
            gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            if (f.write(block) != block.size())
                return 1;
        }
    }
    std::printf("file: %lld MiB in %s\n", static_cast<long long>(mib), qPrintable(folder));

    const QByteArray password = ArchivePasswordBytes(QStringLiteral("benchmark password"));
    TZEVBEncryptor e;
    e.SetFileKey(password);
    e.WorkFolder = Win(folder) + "\\";
    QElapsedTimer t;
    t.start();
    if (e.EncryptFile(Win(plain), Win(enc)) != 0)
        return 1;
    Report("encryptor EncryptFile (with its check)", bytes, t.elapsed());
    t.restart();
    if (e.DecryptFile(Win(enc), Win(dec)) != 0)
        return 1;
    Report("encryptor DecryptFile", bytes, t.elapsed());
    QFile::remove(dec);
    QFile::remove(enc);

    const QString key = QString::fromLatin1(QCryptographicHash::hash(password, QCryptographicHash::Md5).toHex());
    const QString sslEnc = folder + "/plain.ssl";
    t.restart();
    if (!Openssl({"enc", "-aes-128-ecb", "-K", key, "-in", plain, "-out", sslEnc}))
        return 1;
    Report("openssl enc -aes-128-ecb", bytes, t.elapsed());
    t.restart();
    if (!Openssl({"enc", "-d", "-aes-128-ecb", "-K", key, "-in", sslEnc, "-out", dec}))
        return 1;
    Report("openssl enc -d -aes-128-ecb", bytes, t.elapsed());
    QFile::remove(sslEnc);
    QFile::remove(dec);
    QFile::remove(plain);
    return 0;
}
