// Loads an archive's catalog from an outside cached copy: the first byte chooses the older XML
// form (a container holding "catalog.zvc", written from the rest of the input as XML) or the
// raw input as a packed catalog. Whatever it holds, nothing is written outside the scratch
// folder, and a converted catalog leaves no rows in memory.
#include "fuzzcommon.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevcommonproc.h"
#include "foundation/zevzlibmultiple.h"
#include "platform/paths.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using zevb::platform::WindowsPath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    if (size < 1)
        return 0;
    static TBackupSetManager controller;
    // A temporary root of this run alone: other programs and tests may use the shared one meanwhile.
    static QTemporaryDir ownTemp;
    static const bool tempSet = ownTemp.isValid() && qputenv("TMPDIR", QFile::encodeName(ownTemp.path()));
    if (!tempSet)
        std::abort();
    const QString run = zevbFuzzRunFolder({QStringLiteral("target"), QStringLiteral("tmp"), QStringLiteral("src")});
    // The loader's temporary folder: what it adds there is its own "_Catalog" folders and
    // converted catalogs, removed after each input.
    const QString temp = zevb::platform::NativePath(GetTempDirectory());
    const auto tempEntries = [&temp] {
        return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const QStringList before = tempEntries();
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const bool oldForm = data[0] & 1;
    if (oldForm) {
        QFile xml(run + QStringLiteral("/src/catalog.zvc"));
        if (!xml.open(QIODevice::WriteOnly) || xml.write(body) != body.size())
            std::abort();
        xml.close();
        if (!PackFileToContainer(WindowsPath(xml.fileName()), WindowsPath(run + QStringLiteral("/target/A.zvc"))))
            std::abort();
    } else {
        QFile copy(run + QStringLiteral("/target/A.acd"));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(body) != body.size())
            std::abort();
    }
    TBackupSet profile;
    profile.BackupSetType = bsBackup;
    profile.SetTargetDir(WindowsPath(run + QStringLiteral("/target")));
    TArchiveItem* archive = profile.GetArchiveItems()->Add();
    archive->FileName = QStringLiteral("A.zip");
    archive->StorageType = storeCompress;
    archive->AIType = archZip;
    const int loaded = controller.LoadArchiveCatalog(&profile, archive, true);
    if (loaded && oldForm && (archive->Catalog()->CIncluded()->Count() || archive->Catalog()->CExtern()->Count())) {
        fprintf(stderr, "rows left in memory\n");
        std::abort();
    }
    if (std::getenv("ZEVB_FUZZ_VERBOSE"))
        fprintf(stderr, "loaded %d\n", loaded);
    archive->Catalog()->CloseCatalogFile();
    for (const QString& name : tempEntries()) {
        if (before.contains(name))
            continue;
        if (!name.startsWith(QLatin1String("_Catalog")) && !name.startsWith(QLatin1String("_convcat"))) {
            fprintf(stderr, "unexpected in the temporary folder: %s\n", qPrintable(name));
            std::abort();
        }
        const QString path = temp + QLatin1Char('/') + name;
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    // Only the inputs and what the loader made in its temporary folder.
    QDirIterator it(zevbFuzzScratch(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path != run && !path.startsWith(run + QLatin1Char('/'))) {
            fprintf(stderr, "outside: %s\n", qPrintable(path));
            std::abort();
        }
    }
    return 0;
}
