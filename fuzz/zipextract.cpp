// Opens an archive file and extracts everything under <run>/target, with <run> the working
// folder: nothing may appear in <run> beside target, and nothing under target may be a link.
#include "fuzzcommon.h"
#include "zip/ziparchiver.h"
#include "platform/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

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
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink() || !info.absoluteFilePath().startsWith(target + QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
