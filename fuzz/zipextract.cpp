// Opens an archive file and extracts everything under <run>/target, with <run> the working
// folder: nothing may appear in <run> beside target, and a link under target may only lead to a
// place inside it (as written and as the system resolves it).
#include "fuzzcommon.h"
#include "zip/ziparchiver.h"
#include "platform/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    // One folder, emptied for each input.
    const QString root = zevbFuzzRunFolder({QStringLiteral("target")});
    const QString target = root + QStringLiteral("/target");
    const QString archive = root + QStringLiteral("/target.zip");
    // Relative paths resolve inside the temporary folder, where the check below sees them.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(root);
    {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }

    {
        TZipArchiver a;
        a.SetFileName(zevb::platform::WindowsPath(archive));
        a.SetBaseDir(zevb::platform::WindowsPath(target));
        a.SetPassword("fuzz");
        a.OnPassword = [](TZABaseArchiver*, const QString&, QByteArray&, bool& skip) { skip = true; };
        a.OnProcessFileFailure = [](TZABaseArchiver*, const QString&, TZAProcessOperation, int, int, const QString&,
                                    TZAAction& action) { action = fxaIgnore; };
        a.FileMasks() << "*";
        try {
            a.OpenArchiveWithMode(zevb::zip::fmOpenRead | zevb::zip::fmShareDenyNone);
            a.ExtractFiles();
        } catch (const EZAException&) {
        }
        a.CloseArchive();
    }
    QDir::setCurrent(cwd);

    const QStringList beside = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (beside != QStringList({QStringLiteral("target"), QStringLiteral("target.zip")}))
        std::abort();
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString realTarget = QFileInfo(target).canonicalFilePath();
    const auto inside = [](const QString& path, const QString& folder) {
        return path == folder || path.startsWith(folder + QLatin1Char('/'));
    };
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!inside(info.absoluteFilePath(), target))
            std::abort();
        if (!info.isSymLink())
            continue;
        char buffer[4096];
        const ssize_t n = ::readlink(QFile::encodeName(info.absoluteFilePath()).constData(), buffer, sizeof buffer);
        const QString written = n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(n)));
        if (written.isEmpty() || written.startsWith(QLatin1Char('/'))
            || !inside(QDir::cleanPath(info.absolutePath() + QLatin1Char('/') + written), target)
            || (info.exists() && !inside(info.canonicalFilePath(), realTarget)))
            std::abort();
    }
    return 0;
}
