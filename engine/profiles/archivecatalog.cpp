// Archive catalogs: finding, unpacking, deciphering and converting them; the packed copy a
// backup leaves beside its archive; single files fetched out of archives.
#include "profiles/backupsetmanager.h"

#include "archivers/encryptor.h"
#include "archivers/zev7zipunit.h"
#include "archivers/zevsqxunit.h"
#include "archivers/zevzip.h"
#include "ftp/zevftp.h"
#include "ftp/zevftpretry.h"
#include "jobs/backupthread.h"
#include "paths.h"
#include "platform/filemodes.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "profile/zevstoredpathcheck.h"
#include "zevapplog.h"
#include "zevbsettings.h"
#include "zevbworksettings.h"
#include "zevcommon.h"
#include "zevcommonfiles.h"
#include "desktopopen.h"
#include "zevcommonproc.h"
#include "zevzlibmultiple.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using zevb::platform::NativePath;

namespace {

const QString kCipheredCatalogName = QStringLiteral("catalog.acx");

// The process's temporary folder, Windows form without a trailing backslash.
QString TempFolder()
{
    QString folder;
    if (TZVBSettings* program = GlobalProgramSettings(); program && !program->TempFolder.isEmpty())
        folder = program->TempFolder;
    else
        folder = GetTempDirectory();
    while (folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    return folder;
}

QString NewTempFolder(const QString& name)
{
    return UniqueDirectoryName(TempFolder(), name, 0, true);
}

// A folder of the temporary folder made for one piece of work: removed when the work ends,
// unless handed on with Release.
class TScratchFolder {
public:
    explicit TScratchFolder(const QString& folder) : FFolder(folder) {}
    ~TScratchFolder()
    {
        if (!FFolder.isEmpty())
            DeletePrivateFolderTree(FFolder, 0);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    QString Release() { return std::exchange(FFolder, QString()); }

private:
    QString FFolder;
};


// A catalog database unpacked or converted by a load: "_Catalog[N]\\catalog.acd" or
// "_convcat[N].acd" of the temporary folder.
bool IsLoadTemporary(const QString& file)
{
    const QString temp = TempFolder() + QLatin1Char('\\');
    if (!file.startsWith(temp, Qt::CaseInsensitive))
        return false;
    const QString rest = file.mid(temp.size());
    return (rest.startsWith(QLatin1String("_Catalog")) && rest.count(QLatin1Char('\\')) == 1)
           || (rest.startsWith(QLatin1String("_convcat")) && !rest.contains(QLatin1Char('\\')));
}

// The "_EXTR" or "_FEXTR" folder a packed catalog was fetched into; empty for a copy kept
// beside the archive, which stays.
QString FetchFolderOf(const QString& container)
{
    const qsizetype cut = container.lastIndexOf(QLatin1Char('\\'));
    if (cut <= 0)
        return {};
    const QString folder = container.left(cut);
    const qsizetype parentCut = folder.lastIndexOf(QLatin1Char('\\'));
    const QString name = folder.mid(parentCut + 1);
    if (parentCut <= 0 || folder.left(parentCut).compare(TempFolder(), Qt::CaseInsensitive) != 0)
        return {};
    return name.startsWith(QLatin1String("_EXTR")) || name.startsWith(QLatin1String("_FEXTR")) ? folder : QString();
}

QString Join(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('\\')) ? folder + name : folder + QLatin1Char('\\') + name;
}

// The last component of a stored or remote path ("\" and "/" both separate).
QString LastName(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

// The names of a relative path ("\\" or "/" between them), without empty and "." steps.
QStringList StepsOf(const QString& relative)
{
    QStringList steps;
    for (const QString& step : QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')))
        if (!step.isEmpty() && step != QLatin1String("."))
            steps << step;
    return steps;
}

// The file relative ("\\" or "/" between its steps) below the held folder dirFd, opened with no
// link followed at any step, copied into a new "_EXTR" folder: what is viewed, opened or unpacked
// is never the backup itself. Empty when there is no such plain file or it cannot be copied.
QString CopyHeldFile(int dirFd, const QString& relative)
{
    QStringList steps = StepsOf(relative);
    if (dirFd < 0 || steps.isEmpty())
        return {};
    const QString name = steps.takeLast();
    const int folderFd = zevb::platform::OpenFolderBeneath(dirFd, QFile::encodeName(steps.join(QLatin1Char('/'))));
    if (folderFd < 0)
        return {};
    const int fd = ::openat(folderFd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    ::close(folderFd);
    if (fd < 0)
        return {};
    QFile source;
    struct stat info {};
    if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const QString target = NewTempFolder(QStringLiteral("_EXTR"));
    if (target.isEmpty())
        return {};
    TScratchFolder scratch(target);
    const QString copy = Join(target, name);
    QFile out(NativePath(copy));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return {};
    (void)out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return {};
        if (out.write(chunk) != chunk.size())
            return {};
    }
    if (!out.flush())
        return {};
    out.close();
    scratch.Release();
    return copy;
}

// The catalog copy name beside an archive in folder, read through the folder reached as a job
// reaches the folders it is told to use (CopyHeldFile; gone once unpacked).
QString CopyBesideArchive(const QString& folder, const QString& name)
{
    zevb::platform::THeldFolder held;
    if (!held.Reach(NativePath(ExcludeTrailingBackslash(folder))))
        return {};
    return CopyHeldFile(held.Fd(), name);
}

// A name from an archive, catalog or server that may become part of a local path: relative,
// no drive, no ".." step (empty and "." steps are nothing) and at least one other, no NUL, CR or LF.
bool IsSafeRelativeName(const QString& path)
{
    if (path.startsWith(QLatin1Char('\\')) || path.startsWith(QLatin1Char('/')) || zevb::platform::HasDrivePrefix(path)
        || (path.size() >= 2 && path.at(1) == QLatin1Char(':')))
        return false;
    QList<QStringView> steps;
    return zevb::platform::NameStaysBelow(path, &steps) && !steps.isEmpty();
}

QString ArchiveBaseName(const TArchiveItem* archive)
{
    const QString name = LastName(archive->FileName);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

// The folder of a compressed archive, or the folder that a flat archive is.
QString RemoteFolder(TBackupSet* profile, TArchiveItem* archive)
{
    QString folder = archive->StorageType == storeCompress ? profile->GetArchiveFolder(archive)
                                                           : profile->GetArchivePath(archive);
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString LocalFolder(TBackupSet* profile, TArchiveItem* archive)
{
    QString folder = archive->StorageType == storeCompress ? profile->GetArchiveFolder(archive)
                                                           : profile->GetArchivePath(archive);
    while (folder.endsWith(QLatin1Char('\\')))
        folder.chop(1);
    return folder;
}

void AddApplogLine(const QString& text, int level, void* tag)
{
    if (TZEVBWorkSettings* settings = GlobalWorkSettings(); settings && settings->AppLog)
        settings->AppLog->Add(text, level, tag);
}

} // namespace

// ---- loading ------------------------------------------------------------------------------------

static bool NeedsUnstoredPassword(const TArchiveItem* archive);
// The password prompts of this thread that ended without a password (cancelled).
static thread_local int tPasswordsNotGiven = 0;

int TBackupSetManager::LoadArchiveCatalog(TBackupSet* profile, TArchiveItem* archive, bool noPrompt,
                                          TBackupThread* thread, TZEVFTP* ftpSession, TCatalogFailure* failure,
                                          int catalogFolderFd)
{
    TCatalogFailure ignored;
    TCatalogFailure& why = failure ? *failure : ignored;
    why = TCatalogFailure::NotFound;
    if (!profile || !archive || profile->BackupSetType == bsEncrypt)
        return 0;
    why = TCatalogFailure::None;
    TArchiveCatalog* catalog = archive->Catalog();
    if (catalog->CIncluded()->GetRowCount() > 0 || catalog->CExtern()->GetRowCount() > 0)
        return 1;
    // Loaded here before and still open, though without rows: nothing new to unpack.
    if (catalog->Database && IsLoadTemporary(catalog->Database->FileName()))
        return 1;
    // The prompts of this load run on this thread (a worker's are answered on the GUI thread).
    const int refusedBefore = tPasswordsNotGiven;
    bool passwordMissing = false;
    bool anyDamaged = false;

    // Unpacks and opens a fetched catalog container; false when it cannot be read (damaged set
    // when it is no container, holds no catalog database or cannot be deciphered; passwordMissing
    // when the password of an enciphered one was not given).
    bool damaged = false;
    const auto loadContainer = [&](const QString& container) -> bool {
        const QString folder = NewTempFolder(QStringLiteral("_Catalog"));
        // The fetched container goes once unpacked; the unpacked folder goes with the catalog
        // when it is closed, or now when the load fails.
        TScratchFolder fetched(FetchFolderOf(container));
        TScratchFolder unpacked(folder);
        damaged = !folder.isEmpty();
        if (folder.isEmpty() || !UnpackContainer(container, folder))
            return false;
        const QString plain = Join(folder, kCatalogName);
        const QString ciphered = Join(folder, kCipheredCatalogName);
        if (!FileExistsLong(plain)) {
            if (!FileExistsLong(ciphered))
                return false;
            damaged = false;
            TZEVBEncryptor encryptor;
            encryptor.WorkFolder = TempFolder();
            if (!noPrompt) {
                encryptor.OnPassword = [this, thread](TZEVBEncryptor*, const QString&, QString& password, bool& cancel) {
                    if (thread)
                        thread->AskEncryptionPassword(cancel, password);
                    else
                        AskCatalogPassword(cancel, password);
                };
            }
            QString password = archive->RememberedPassword;
            if (password.isEmpty())
                password = archive->GetCompPassword();
            // The catalog is enciphered with the profile's archive password, which an archive of
            // encrypted files does not keep: the profile's own is tried before anyone is asked.
            const QString profilePassword = profile->GetCompPassword();
            bool deciphered = false;
            if (password.isEmpty() && !profilePassword.isEmpty()) {
                TZEVBEncryptor quiet;
                quiet.WorkFolder = TempFolder();
                quiet.SetFileKey(ArchivePasswordBytes(profilePassword));
                deciphered = quiet.DecryptFile(ciphered, plain) == TZEVBEncryptor::erDone;
                if (deciphered)
                    archive->RememberedPassword = profilePassword;
            }
            if (!deciphered) {
                encryptor.SetFileKey(ArchivePasswordBytes(password));
                // The prompt's answer becomes the key; remember what finally worked.
                QString lastTyped = password;
                if (encryptor.OnPassword) {
                    auto ask = encryptor.OnPassword;
                    encryptor.OnPassword = [ask, &lastTyped](TZEVBEncryptor* e, const QString& f, QString& p,
                                                             bool& c) {
                        ask(e, f, p, c);
                        if (!c)
                            lastTyped = p;
                    };
                }
                if (const int result = encryptor.DecryptFile(ciphered, plain); result != TZEVBEncryptor::erDone) {
                    passwordMissing = passwordMissing || result == TZEVBEncryptor::erCancelled;
                    damaged = result != TZEVBEncryptor::erCancelled;
                    return false;
                }
                archive->RememberedPassword = lastTyped;
            }
            QFile::remove(NativePath(ciphered));
        }
        damaged = true;
        if (catalog->OpenCatalogFile(plain))
            return false;
        damaged = false;
        catalog->OwnTemporary(unpacked.Release());
        if (!archive->StoredProfile()) {
            const QString xml = Join(folder, QStringLiteral("cbs.xml"));
            const QString data = Join(folder, QStringLiteral("cbs.prd"));
            catalog->ExtractBlob(QStringLiteral("CONFIGDATA"), xml);
            catalog->ExtractBlob(QStringLiteral("PROFILEDATA"), data);
            if (FileExistsLong(xml) || FileExistsLong(data)) {
                // Read as data only: nothing of it runs, and its passwords are not used here.
                auto copy = std::make_unique<TBackupSet>(xml, -1);
                if (copy->LoadProfileData())
                    archive->SetStoredProfile(std::move(copy));
            }
        }
        return true;
    };
    // Without prompts an archive that needs a password nobody stored is not opened.
    const bool archiveLocked = noPrompt && NeedsUnstoredPassword(archive);
    QString container;
    if (catalogFolderFd >= 0)
        container = CopyHeldFile(catalogFolderFd, kCatalogName); // read as a fetched one, and gone with it
    else
        FetchCatalogFile(profile, archive, container, noPrompt, thread, ftpSession);
    if (container.isEmpty()) {
        passwordMissing = passwordMissing || archiveLocked;
    } else {
        if (loadContainer(container))
            return 1;
        anyDamaged = damaged;
        // A damaged copy kept beside the archive does not hide the catalog the archive holds.
        const QString copy = Join(LocalFolder(profile, archive), ArchiveBaseName(archive) + QStringLiteral(".acd"));
        if (damaged && archive->StorageType == storeCompress && profile->TargetLocationType != locFTP
            && LastName(container).compare(LastName(copy), Qt::CaseInsensitive) == 0) {
            if (archiveLocked) {
                passwordMissing = true;
            } else {
                AddApplogLine(ZEVTranslate("The catalog copy beside the archive cannot be read, the archive's own is used")
                                  + QStringLiteral(": ") + copy,
                              1, ftpSession);
                QString inner;
                ExtractArchivedFile(profile, archive, inner, thread, ftpSession, false, kCatalogName);
                if (!inner.isEmpty()) {
                    if (loadContainer(inner))
                        return 1;
                    anyDamaged = anyDamaged || damaged;
                }
            }
        }
    }

    if (catalogFolderFd < 0 && LoadOldFormatCatalog(profile, archive, noPrompt, thread, ftpSession)) {
        // The in-memory rows move into a new catalog database, table by table.
        const QList<TZEVBFileCatalog*> tables = {catalog->CIncluded(), catalog->CExtern(), catalog->CustomTitles(),
                                                 catalog->RegistryKeys()};
        QList<QList<TZEVBFileInfoV2>> rows;
        for (TZEVBFileCatalog* table : tables) {
            QList<TZEVBFileInfoV2> tableRows;
            for (int i = 0; i < table->Count(); ++i)
                if (auto row = table->GetFileInfo(i))
                    tableRows << *row;
            rows << tableRows;
            table->Clear();
            table->RowsInMemory = false;
        }
        const QString converted = UniqueFileName(TempFolder(), QStringLiteral("_convcat"), QStringLiteral("acd"), true);
        if (!converted.isEmpty() && !catalog->CreateCatalogFile(converted)) {
            catalog->OwnTemporary(converted);
            catalog->BeginBatch();
            for (int t = 0; t < 2; ++t)
                for (const TZEVBFileInfoV2& row : rows[t])
                    catalog->AddRow(row, tables[t]);
            catalog->CommitBatch();
            for (int t = 2; t < 4; ++t)
                for (const TZEVBFileInfoV2& row : rows[t])
                    tables[t]->AddFile(row);
            return 1;
        }
        if (!converted.isEmpty())
            QFile::remove(NativePath(converted));
    }
    why = passwordMissing || tPasswordsNotGiven != refusedBefore ? TCatalogFailure::Password
          : anyDamaged                                           ? TCatalogFailure::Damaged
                                                                 : TCatalogFailure::NotFound;
    // A password not asked for yet is no failure: the caller may still ask for it. One the user
    // did not give (the prompt cancelled) is the user's own choice, told as a plain note.
    if (why != TCatalogFailure::Password)
        AddApplogLine(ZEVTranslate("Cannot load archive catalog") + QStringLiteral(": ") + archive->GetDisplayName(),
                      2, ftpSession);
    else if (!noPrompt)
        AddApplogLine(ZEVTranslate("Archive catalog not loaded, no password was given") + QStringLiteral(": ") +
                          archive->GetDisplayName(),
                      0, ftpSession);
    return 0;
}

// Whether a password nobody stored would be needed to read the archive.
static bool NeedsUnstoredPassword(const TArchiveItem* archive)
{
    const bool noPassword = archive->GetCompPassword().isEmpty();
    switch (archive->AIType) {
    case archZip:
        return archive->HasPassword && noPassword;
    case archSQX:
        return (archive->HasPassword && noPassword) || (archive->HasHPassword && archive->GetCompHPassword().isEmpty());
    case arch7Zip:
        return (archive->HasPassword || archive->HasHPassword) && noPassword;
    default:
        return false;
    }
}

TZEVFTP* TBackupSetManager::CatalogSession(TBackupSet* profile, TBackupThread* thread, TZEVFTP* given)
{
    if (given || thread)
        return given;
    if (!FFTPSession) {
        TZEVFTPConnectionParams* params = profile->GetTargetFTPConnectionParams();
        if (const TZEVBWorkSettings* settings = GlobalWorkSettings())
            settings->AssignFTPServerParams(params, profile->FTPServerID);
        FFTPSession = GetFTPSession(params);
    }
    return FFTPSession;
}

bool TBackupSetManager::FetchPackedCatalog(TBackupSet* profile, TArchiveItem* archive, QString& containerPath,
                                           bool skipArchive, TBackupThread* thread, TZEVFTP* ftpSession,
                                           const QString& copyExtension, const QString& entryName)
{
    containerPath.clear();
    const QString copyName = ArchiveBaseName(archive) + QLatin1Char('.') + copyExtension;
    switch (profile->TargetLocationType) {
    case locFTP: {
        TZEVFTP* session = CatalogSession(profile, thread, ftpSession);
        if (archive->StorageType == storeCompress) {
            FindLandedFTPArchive(profile, archive, session);
            DownloadFTPFile(session, RemoteFolder(profile, archive) + copyName, session, containerPath, thread);
        }
        else
            ExtractArchivedFile(profile, archive, containerPath, thread, session, false, entryName);
        return false;
    }
    case locLocalLan:
    case locCDRW:
        if (archive->StorageType == storeCompress) {
            containerPath = CopyBesideArchive(LocalFolder(profile, archive), copyName);
            if (!containerPath.isEmpty())
                return false;
            if (skipArchive)
                return false;
        }
        ExtractArchivedFile(profile, archive, containerPath, thread, ftpSession, false, entryName);
        return !containerPath.isEmpty();
    default:
        return false;
    }
}

void TBackupSetManager::FetchCatalogFile(TBackupSet* profile, TArchiveItem* archive, QString& containerPath,
                                         bool noPrompt, TBackupThread* thread, TZEVFTP* ftpSession)
{
    containerPath.clear();
    if (!profile || !archive)
        return;
    if (thread)
        thread->ArchivePasswordText.clear();
    const bool fromArchive = FetchPackedCatalog(profile, archive, containerPath, noPrompt && NeedsUnstoredPassword(archive),
                                                thread, ftpSession, QStringLiteral("acd"), kCatalogName);
    if (!fromArchive || !archive->RememberedPassword.isEmpty())
        return;
    // The archive keeps the password typed for it when none is stored: its files are not asked
    // for again.
    const bool compressor = archive->AIType == archZip || archive->AIType == archSQX || archive->AIType == arch7Zip;
    if ((compressor && archive->HasPassword && archive->GetCompPassword().isEmpty())
        || (archive->AIType == archEncrypted && archive->GetEncPassword().isEmpty()))
        archive->RememberedPassword = thread && compressor ? thread->ArchivePasswordText : LastPassword();
}

void TBackupSetManager::FetchOldCatalogFile(TBackupSet* profile, TArchiveItem* archive, QString& containerPath,
                                            bool noPrompt, TBackupThread* thread, TZEVFTP* ftpSession)
{
    containerPath.clear();
    if (!profile || !archive)
        return;
    if (archive->AIType != archFolder && archive->AIType != archZip && archive->AIType != archSQX)
        return;
    const bool skip = noPrompt && archive->HasPassword && (archive->AIType == archZip || archive->AIType == archSQX);
    FetchPackedCatalog(profile, archive, containerPath, skip, thread, ftpSession, QStringLiteral("zvc"), kOldCatalogName);
}

bool TBackupSetManager::LoadOldFormatCatalog(TBackupSet* profile, TArchiveItem* archive, bool noPrompt,
                                             TBackupThread* thread, TZEVFTP* ftpSession)
{
    if (!profile || !archive)
        return false;
    TArchiveCatalog* catalog = archive->Catalog();
    if (catalog->CIncluded()->Count() > 0 || catalog->CExtern()->Count() > 0)
        return true;
    QString container;
    FetchOldCatalogFile(profile, archive, container, noPrompt, thread, ftpSession);
    if (container.isEmpty())
        return false;
    // The rows are read into memory: neither the fetched container nor the unpacked folder stays.
    TScratchFolder fetched(FetchFolderOf(container));
    const QString folder = NewTempFolder(QStringLiteral("_Catalog"));
    TScratchFolder unpacked(folder);
    if (folder.isEmpty() || !UnpackContainer(container, folder))
        return false;
    catalog->CIncluded()->Clear();
    catalog->CExtern()->Clear();
    const QString xml = Join(folder, kOldCatalogName);
    if (!FileExistsLong(xml))
        return false;
    catalog->CIncluded()->RowsInMemory = true;
    catalog->CExtern()->RowsInMemory = true;
    catalog->CustomTitles()->RowsInMemory = true;
    catalog->RegistryKeys()->RowsInMemory = true;
    return LoadSettingsFile(*catalog, xml) == TZEVSettingsLoad::Loaded;
}

// ---- the packed copy ----------------------------------------------------------------------------

bool TBackupSetManager::SaveCatalogCopy(TBackupSet* profile, TArchiveItem* archive, TBackupThread*,
                                        const QString& targetPath, const QString& catalogFile)
{
    if (!profile || targetPath.isEmpty() || catalogFile.isEmpty())
        return false;
    if (archive && archive->Catalog()->Database)
        archive->Catalog()->Database->Commit();
    QString toPack = catalogFile;
    const QString password = profile->GetCompPassword();
    if (profile->EncryptArchiveCatalog && profile->CompEncrypt && !password.isEmpty()) {
        const QString copy = catalogFile + QStringLiteral(".tmp");
        QString ciphered = catalogFile;
        const qsizetype dot = ciphered.lastIndexOf(QLatin1Char('.'));
        if (dot > ciphered.lastIndexOf(QLatin1Char('\\')))
            ciphered.truncate(dot);
        ciphered += QStringLiteral(".acx");
        QFile::remove(NativePath(copy));
        if (CopyFileLong(catalogFile, copy, false)) {
            TZEVBEncryptor encryptor;
            encryptor.WorkFolder = TempFolder();
            encryptor.SetFileKey(ArchivePasswordBytes(password));
            if (encryptor.EncryptFile(copy, ciphered) == TZEVBEncryptor::erDone) {
                toPack = ciphered;
                QFile::remove(NativePath(catalogFile));
            }
        }
        QFile::remove(NativePath(copy));
    }
    // The container is written through a safe file: the old copy is replaced only when the new
    // one is complete and on disk.
    return PackFileToContainer(toPack, targetPath);
}

// ---- look-ups -----------------------------------------------------------------------------------

void TBackupSetManager::GetStoragePathInArchive(const QString& path, TArchiveItem* archive, QString& storagePath,
                                                TBackupSet* profile)
{
    if (!archive || archive->StorageType == storeCompress || !profile) {
        storagePath = path;
        return;
    }
    QString result = path;
    const QString base = profile->GetArchivePath(archive);
    if (result.startsWith(base, Qt::CaseInsensitive))
        result.remove(0, base.size());
    if (archive->AIType >= 1 && archive->AIType <= 4) {
        const qsizetype dot = result.lastIndexOf(QLatin1Char('.'));
        if (dot > std::max(result.lastIndexOf(QLatin1Char('\\')), result.lastIndexOf(QLatin1Char('/'))))
            result.truncate(dot);
    }
    if (profile->TargetLocationType == locFTP)
        result.replace(QLatin1Char('/'), QLatin1Char('\\'));
    storagePath = result;
}

void TBackupSetManager::GetCustomTitle(TArchiveItem* archive, const QString& path, QString& title)
{
    title.clear();
    if (!archive)
        return;
    TZEVBFileCatalog* titles = archive->Catalog()->CustomTitles();
    if (auto row = titles->FindFile(path)) {
        title = row->Title;
        return;
    }
    // A plug-in item's files lie below group\key\, but its title row is keyed group_key\.
    const QStringList parts = path.split(QLatin1Char('\\'));
    if (parts.size() == 3 && parts[0].startsWith(QLatin1String("$_")) && !parts[1].isEmpty() && parts[2].isEmpty())
        if (auto row = titles->FindFile(parts[0] + QLatin1Char('_') + parts[1] + QLatin1Char('\\')))
            title = row->Title;
}

std::unique_ptr<TZEVBFileInfoV2> TBackupSetManager::FindInArchiveCatalog(TBackupSet* profile, TArchiveItem* archive,
                                                                         const QString& storagePath)
{
    if (!profile || !archive)
        return nullptr;
    return archive->Catalog()->CIncluded()->FindFile(storagePath);
}

std::unique_ptr<TZEVBFileInfoV2> TBackupSetManager::FindInArchiveExternCatalog(TBackupSet* profile,
                                                                               TArchiveItem* archive,
                                                                               const QString& storagePath)
{
    if (!profile || !archive)
        return nullptr;
    return archive->Catalog()->CExtern()->FindFile(storagePath);
}

// ---- single files -------------------------------------------------------------------------------

void TBackupSetManager::ExtractArchivedFile(TBackupSet* profile, TArchiveItem* archive, QString& localPath,
                                            TBackupThread* thread, TZEVFTP* ftpSession, bool lookup,
                                            const QString& storedPath)
{
    localPath.clear();
    if (!profile || !archive || storedPath.isEmpty())
        return;
    if (archive->AIType == archEncrypted && profile->BackupSetType == bsEncrypt)
        return;
    if (!IsSafeRelativeName(storedPath))
        return;
    if (lookup && !archive->ReadByDirectory()) {
        // A catalog closed since it was read (a search closes each one it read) is loaded for the
        // look-up and closed again after it.
        TArchiveCatalog* catalog = archive->Catalog();
        const bool wasOpen = catalog->Database != nullptr;
        if (!wasOpen && !LoadArchiveCatalog(profile, archive, false, thread, ftpSession)) {
            // An archive no longer where the profile keeps it is the likely reason; it is named.
            const QString path = profile->TargetLocationType == locFTP ? QString() : profile->GetArchivePath(archive);
            ExtractFailure = !path.isEmpty() && !FileExistsLong(path) && !DirectoryExistsLong(path)
                                 ? ZEVTranslate("Cannot find archive") + QStringLiteral(": ") + NativePath(path)
                                 : ZEVTranslate("Cannot load catalog.");
            return;
        }
        const auto close = qScopeGuard([&] {
            if (!wasOpen)
                catalog->CloseCatalogFile();
        });
        if (!FindInArchiveCatalog(profile, archive, storedPath)) {
            auto row = FindInArchiveExternCatalog(profile, archive, storedPath);
            TArchiveItem* holder = nullptr;
            TArchiveItems* items = profile->GetArchiveItems();
            for (int i = 0; row && i < items->Count(); ++i)
                if (items->GetItem(i)->FileName.compare(row->Archive, Qt::CaseInsensitive) == 0)
                    holder = items->GetItem(i);
            if (!holder) {
                ExtractFailure = ZEVTranslate("Cannot find this file in this archive.");
                return;
            }
            archive = holder;
        }
    }

    const bool flat = archive->StorageType != storeCompress;
    zevb::platform::THeldFolder held;
    QString archiveFile;
    QString shownFile; // archiveFile as named, where it is read through the folder held
    QString entryName;
    bool plain = false;
    QString storedFile; // where a flat archive keeps the file, relative to its folder
    int storedFolderFd = -1; // the folder of a flat archive's stored file, held while it is read
    const auto closeStoredFolder = qScopeGuard([&] {
        if (storedFolderFd >= 0)
            ::close(storedFolderFd);
    });
    if (flat) {
        storedFile = FlatStoredFileName(*profile, *archive, storedPath);
        plain = storedFile == storedPath;
        if (!plain)
            entryName = LastName(storedPath);
    }

    switch (profile->TargetLocationType) {
    case locFTP: {
        if (!flat)
            return;
        TZEVFTP* session = CatalogSession(profile, thread, ftpSession);
        QString remote = RemoteFolder(profile, archive) + storedFile;
        remote.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (plain) {
            DownloadFTPFile(session, remote, session, localPath, thread);
            break;
        }
        DownloadFTPFile(session, remote, session, archiveFile, thread);
        break;
    }
    case locLocalLan:
    case locCDRW: {
        // The archive's folder is reached as a job reaches the folders it is told to use and held
        // while the file is read through it: another account's link on its way is refused.
        const QString named = LocalFolder(profile, archive);
        if (!held.Reach(NativePath(named)) && errno == ELOOP) {
            ExtractFailure = ZEVTranslate("Cannot find archive") + QStringLiteral(": ") + NativePath(named) + QStringLiteral(" (")
                             + ToldFolderRefusal(ELOOP) + QLatin1Char(')');
            return;
        }
        const QString folder = held.Path().isEmpty() ? named : zevb::platform::WindowsPath(held.Path());
        if (!flat) {
            archiveFile = Join(folder, archive->FileName);
            shownFile = Join(named, archive->FileName);
            entryName = storedPath;
        } else if (plain) {
            localPath = CopyHeldFile(held.Fd(), storedFile);
        } else {
            shownFile = Join(named, storedFile);
            archiveFile = Join(folder, storedFile);
            if (!held.Path().isEmpty()) {
                // The stored file's folder, reached below the archive's with no link followed and
                // held while the file is read: only the file's own name is left to the reader.
                QStringList steps = StepsOf(storedFile);
                const QString name = steps.isEmpty() ? QString() : steps.takeLast();
                storedFolderFd = zevb::platform::OpenFolderBeneath(held.Fd(), QFile::encodeName(steps.join(QLatin1Char('/'))));
                const QString through = storedFolderFd < 0 ? QString() : zevb::platform::DescriptorPath(storedFolderFd);
                if (through.isEmpty() || name.isEmpty()) {
                    ExtractFailure = ZEVTranslate("Cannot find archive") + QStringLiteral(": ") + NativePath(shownFile);
                    return;
                }
                archiveFile = Join(zevb::platform::WindowsPath(through), name);
            }
        }
        break;
    }
    default:
        return;
    }

    if (!archiveFile.isEmpty() && !entryName.isEmpty()) {
        if (!FileExistsLong(archiveFile)) {
            ExtractFailure = ZEVTranslate("Cannot find archive") + QStringLiteral(": ")
                             + NativePath(shownFile.isEmpty() ? archiveFile : shownFile);
            return;
        }
        QString password = archive->AIType == archEncrypted ? archive->GetEncPassword() : archive->GetCompPassword();
        if (password.isEmpty())
            password = archive->RememberedPassword;
        switch (archive->AIType) {
        case archZip:
            ExtractFromZip(archiveFile, password, localPath, thread, entryName);
            break;
        case archSQX:
            ExtractFromSqx(archiveFile, password, localPath, thread, entryName, archive->GetCompHPassword());
            break;
        case arch7Zip:
            ExtractFrom7Zip(archiveFile, password, localPath, thread, entryName);
            break;
        case archEncrypted:
            DecryptCopy(archiveFile, password, localPath, thread, entryName);
            break;
        default:
            break;
        }
        // What the back end says names the archive as the user knows it, never the path it was
        // read through.
        if (!shownFile.isEmpty() && shownFile != archiveFile)
            ExtractFailure.replace(archiveFile, shownFile).replace(NativePath(archiveFile), NativePath(shownFile));
    }
    if (!localPath.isEmpty() && !FileExistsLong(localPath))
        localPath.clear();
}

QString TBackupSetManager::ExtractForViewing(TBackupSet* profile, TArchiveItem* archive, TZEVFTP* ftpSession,
                                             bool lookup, const QString& storedPath, std::atomic<bool>& cancel,
                                             QString& failure)
{
    QString local;
    ExtractCancel = &cancel;
    ExtractFailure.clear();
    const int refusedBefore = tPasswordsNotGiven;
    ExtractArchivedFile(profile, archive, local, nullptr, ftpSession, lookup, storedPath);
    ExtractCancel = nullptr;
    failure = std::exchange(ExtractFailure, QString());
    // Every way out without the file says why; the back ends that name no reason get this one.
    if (local.isEmpty() && failure.isEmpty())
        failure = ZEVTranslate("The file cannot be extracted from the archive.");
    // A password box the user cancelled is the user's own choice, as Cancel is: nothing to tell.
    if (local.isEmpty() && tPasswordsNotGiven != refusedBefore)
        failure.clear();
    if (cancel.load()) {
        // What a back end that does not stop finished anyway is not shown either.
        if (!local.isEmpty())
            QFile::remove(NativePath(local));
        local.clear();
        failure.clear();
    }
    return local;
}

void TBackupSetManager::ExtractFromZip(const QString& archiveFile, const QString& password, QString& localPath,
                                       TBackupThread* thread, const QString& entryName)
{
    localPath.clear();
    if (!FileExistsLong(archiveFile) || !IsSafeRelativeName(entryName))
        return;
    const QString folder = NewTempFolder(QStringLiteral("_EXTR"));
    if (folder.isEmpty())
        return;
    TScratchFolder scratch(folder);
    const QString target = Join(folder, LastName(entryName));
    TZEVZIP zip;
    try {
        zip.OnPasswordRequest = ArchivePasswordHandler(thread, archiveFile);
        std::atomic<bool>* cancel = ExtractCancel;
        zip.Archiver->OnOverallProgress = [cancel](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase,
                                                   bool& stop) { stop = cancel && cancel->load(); };
        zip.SetArchiveName(archiveFile);
        zip.Archiver->SetPassword(ArchivePasswordBytes(password));
        zip.Archiver->OpenArchive();
        // Only an entry of exactly this name: "*" and "?" are characters here, not a mask.
        TZEVArchiveFiles files;
        zip.ListFiles(QString(), &files);
        QString exact;
        QString damage;
        for (int i = 0; i < files.Count(); ++i) {
            QString path = files.GetItem(i)->Path;
            path.replace(QLatin1Char('/'), QLatin1Char('\\'));
            if (path == QString(entryName).replace(QLatin1Char('/'), QLatin1Char('\\'))) {
                exact = files.GetItem(i)->Path;
                damage = files.GetItem(i)->Damage;
            }
        }
        if (!damage.isEmpty()) {
            ExtractFailure = damage;
        } else if (!exact.isEmpty()) {
            QSaveFile out(NativePath(target));
            // Only an entry that came out whole is kept (a skipped password or a cancel leaves
            // nothing).
            if (out.open(QIODevice::WriteOnly) && zip.Archiver->ExtractToStream(exact, &out))
                out.commit();
        }
        zip.Archiver->CloseArchive();
    } catch (const EZAException& e) {
        ExtractFailure = zip.Archiver->LastEntryOverlaps() ? TZEVZIP::OverlapText() : e.Message();
    } catch (...) {
    }
    if (thread && zip.Archiver->LastSystemError() != 0)
        thread->CatalogArchiveOpenError = zip.Archiver->LastSystemError();
    if (FileExistsLong(target)) {
        localPath = target;
        scratch.Release();
    }
}

// Runs a library back end on one entry into a new "_EXTR" folder; the extracted file, or empty.
// The libraries' file lists take masks, so a name with "*" or "?" (which could select another
// entry) is not handed to them.
static QString ExtractWithLibrary(const QString& archiveFile, const QString& entryName,
                                  const std::function<void(const QString& folder)>& run)
{
    if (!FileExistsLong(archiveFile) || !IsSafeRelativeName(entryName) || entryName.contains(QLatin1Char('*'))
        || entryName.contains(QLatin1Char('?')))
        return {};
    const QString folder = NewTempFolder(QStringLiteral("_EXTR"));
    if (folder.isEmpty())
        return {};
    TScratchFolder scratch(folder);
    try {
        run(folder);
    } catch (...) {
    }
    QString target = Join(folder, LastName(entryName));
    // A library that keeps the stored folders puts the file under them.
    if (!FileExistsLong(target))
        target = Join(folder, QString(entryName).replace(QLatin1Char('/'), QLatin1Char('\\')));
    if (!FileExistsLong(target))
        return {};
    scratch.Release();
    return target;
}

void TBackupSetManager::ExtractFrom7Zip(const QString& archiveFile, const QString& password, QString& localPath,
                                        TBackupThread* thread, const QString& entryName)
{
    localPath = ExtractWithLibrary(archiveFile, entryName, [&](const QString& folder) {
        TZEV7ZIP sevenZip;
        sevenZip.Interactive = false;
        sevenZip.OnPasswordRequest = ArchivePasswordHandler(thread, archiveFile);
        sevenZip.ArchiveName = archiveFile;
        sevenZip.Password = password;
        sevenZip.OutputFolder = folder;
        // Without stored folders, overwriting; a link entry is shown by its text, as ZIP's is.
        sevenZip.ExtractFlags = 1 | 2 | 8;
        sevenZip.FileList = {entryName};
        // Cancel stops the library at its next progress report; the part written is dropped.
        std::atomic<bool>* cancel = ExtractCancel;
        sevenZip.OnProgress = [cancel](TZEVCustom7ZIP* sender, const QString&, int64_t, int64_t) {
            if (cancel && cancel->load())
                sender->Abort();
        };
        if (cancel && cancel->load())
            sevenZip.Abort();
        const auto opened = qScopeGuard([&] {
            if (thread && sevenZip.ArchiveOpenError.load() != 0)
                thread->CatalogArchiveOpenError = sevenZip.ArchiveOpenError.load();
        });
        sevenZip.Extract();
    });
}

void TBackupSetManager::ExtractFromSqx(const QString& archiveFile, const QString& password, QString& localPath,
                                       TBackupThread* thread, const QString& entryName, const QString& headerPassword)
{
    localPath = ExtractWithLibrary(archiveFile, entryName, [&](const QString& folder) {
        TZEVSQX sqx;
        sqx.Interactive = false;
        sqx.OnPasswordRequest = ArchivePasswordHandler(thread, archiveFile);
        sqx.ArchiveName = archiveFile;
        sqx.Password = password;
        sqx.HeaderPassword = headerPassword;
        sqx.OutputFolder = folder;
        sqx.FileList = {entryName};
        sqx.ExtractFiles();
    });
}

TZEVCompressorPasswordEvent TBackupSetManager::ArchivePasswordHandler(TBackupThread* thread, const QString& archiveFile)
{
    // A password passed in is one the archive refused: the prompt says so.
    if (thread)
        return [thread](TZEVCompressor* sender, const QString& fileName, bool header, QByteArray& answer,
                        bool& cancel) { thread->AskArchivePassword(sender, fileName, header, answer, cancel); };
    return [this, archiveFile](TZEVCompressor*, const QString& fileName, bool, QByteArray& answer, bool& cancel) {
        QString typed;
        AskArchivePassword(archiveFile, fileName, cancel, typed, !answer.isEmpty());
        answer = ArchivePasswordBytes(typed);
    };
}

void TBackupSetManager::DecryptCopy(const QString& archiveFile, const QString& password, QString& localPath,
                                    TBackupThread* thread, const QString& entryName)
{
    localPath.clear();
    const QString name = LastName(entryName);
    if (!IsSafeRelativeName(name))
        return;
    const QString folder = NewTempFolder(QStringLiteral("_EXTR"));
    if (folder.isEmpty())
        return;
    TZEVBEncryptor encryptor;
    if (thread)
        encryptor.OnPassword = [thread](TZEVBEncryptor*, const QString&, QString& typed, bool& cancel) {
            thread->AskEncryptionPassword(cancel, typed);
        };
    else
        encryptor.OnPassword = [this](TZEVBEncryptor*, const QString& fileName, QString& typed, bool& cancel) {
            AskFilePassword(fileName, cancel, typed);
        };
    encryptor.WorkFolder = TempFolder();
    encryptor.SetFileKey(ArchivePasswordBytes(password));
    TScratchFolder scratch(folder);
    const QString target = Join(folder, name);
    if (encryptor.DecryptFile(archiveFile, target) == TZEVBEncryptor::erDone) {
        localPath = target;
        scratch.Release();
    }
}

bool TBackupSetManager::FindLandedFTPArchive(TBackupSet* profile, TArchiveItem* archive, TZEVFTP* session)
{
    // An archive kept without versions went to a folder of its own name while its record named
    // the target folder: where the record's place holds nothing, that folder is looked at.
    if (!profile || !archive || !session || profile->TargetLocationType != locFTP
        || archive->StorageType != storeCompress || archive->CompArchSubDir || archive->Managed)
        return false;
    TZEVBFileCatalog* volumes = archive->VolumeSize != 0 ? archive->GetArchiveVolumeCollection() : nullptr;
    const QString name = volumes && volumes->Count() > 0 ? volumes->GetItem(0)->Path : LastName(archive->FileName);
    if (name.isEmpty() || session->GetFileSize(profile->GetArchiveFolder(archive) + name) >= 0)
        return false;
    archive->CompArchSubDir = true;
    if (session->GetFileSize(profile->GetArchiveFolder(archive) + name) >= 0)
        return true;
    archive->CompArchSubDir = false;
    return false;
}

void TBackupSetManager::DownloadFTPFile(TZEVFTP* ftpSession, const QString& remotePath, void* logTag,
                                        QString& localPath, TBackupThread* thread)
{
    localPath.clear();
    QString name = remotePath;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString fileName = LastName(remotePath);
    // A remote name with a "\" or a "." or ".." component never becomes a local path.
    const bool safe = !remotePath.contains(QLatin1Char('\\')) && IsSafeRelativeName(fileName)
                      && IsSafeRelativeName(QString(remotePath).remove(0, remotePath.startsWith(QLatin1Char('/')) ? 1 : 0));
    if (safe && ftpSession) {
        const QString folder = NewTempFolder(QStringLiteral("_FEXTR"));
        TScratchFolder scratch(folder);
        const QString local = Join(folder, fileName);
        // Every download goes through the retries of FTP transfers: a job's with its log and stop,
        // the archives view's with the application log.
        bool done = false;
        if (thread) {
            done = thread->DownloadFTPFileWithRetry(ftpSession, remotePath, true, local);
        } else {
            TZEVFTPRetry rule;
            rule.Log = [logTag](const QString& text, int level, int) { AddApplogLine(text, level, logTag); };
            done = rule.Download(ftpSession, remotePath, true, local);
        }
        if (!folder.isEmpty() && done && FileExistsLong(local)) {
            localPath = local;
            scratch.Release();
            return;
        }
    }
    AddApplogLine(QStringLiteral("[FTP] ") + ZEVTranslate("Cannot download file") + QStringLiteral("  ") + remotePath, 1,
                  logTag);
}

// ---- prompts and viewing ------------------------------------------------------------------------

namespace {
// The owner's password dialog, always on the GUI thread: a worker of a view waits for the answer
// while the GUI thread serves events.
TZEVBPasswordAnswer OwnerPassword(IZEVBJobOwner* owner, const QString& top, const QString& description)
{
    TZEVBPasswordAnswer answer;
    if (!owner)
        return answer;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return owner->EnterPassword(top, description, false, false);
    QMetaObject::invokeMethod(
        app, [&] { answer = owner->EnterPassword(top, description, false, false); }, Qt::BlockingQueuedConnection);
    return answer;
}
} // namespace

void TBackupSetManager::AskCatalogPassword(bool& cancel, QString& password)
{
    const TZEVBPasswordAnswer answer =
        OwnerPassword(FOwner, ZEVTranslate("Archive catalog is password protected"), QString());
    if (answer.ModalResult == mrOwnerOk) {
        FLastPassword = answer.Password.toUtf8();
        password = answer.Password;
    } else {
        FLastPassword.clear();
        cancel = true;
        ++tPasswordsNotGiven;
    }
}

void TBackupSetManager::AskArchivePassword(const QString& archiveName, const QString& fileName, bool& cancel,
                                           QString& password, bool wrong)
{
    const QString name = LastName(archiveName.isEmpty() ? fileName : archiveName);
    const QString description = wrong ? WrongPasswordText() + QLatin1Char('\n') + name : name;
    const TZEVBPasswordAnswer answer =
        OwnerPassword(FOwner, ZEVTranslate("Archive is password protected"), description);
    if (answer.ModalResult == mrOwnerOk) {
        FLastPassword = answer.Password.toUtf8();
        password = answer.Password;
    } else {
        FLastPassword.clear();
        cancel = true;
        ++tPasswordsNotGiven;
    }
}

void TBackupSetManager::AskFilePassword(const QString& fileName, bool& cancel, QString& password)
{
    AskArchivePassword(QString(), fileName, cancel, password);
}

void TBackupSetManager::ShowFileInViewer(const QString& path)
{
    if (FOwner)
        FOwner->ViewFile(path);
}

void TBackupSetManager::OpenFileWithShell(const QString& path)
{
    if (!FileExistsLong(path)) {
        ShowMessageBox(ZEVTranslate("Cannot open") + QLatin1Char(' ') + path, mtError);
        return;
    }
    const QString native = NativePath(path);
    // A file that can run code (a program, a script, a desktop entry) is shown instead.
    if (IsRunnableFile(native)) {
        ShowFileInViewer(path);
        return;
    }
    OpenWithDesktop(native);
}

void TBackupSetManager::ViewArchivedFile(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath)
{
    QString local;
    ExtractArchivedFile(profile, archive, local, nullptr, nullptr, true, storedPath);
    if (!local.isEmpty() && FOwner)
        FOwner->ViewItem(local, profile, storedPath, archive);
}

void TBackupSetManager::OpenArchivedFile(TBackupSet* profile, TArchiveItem* archive, const QString& storedPath)
{
    QString local;
    ExtractArchivedFile(profile, archive, local, nullptr, nullptr, true, storedPath);
    if (local.isEmpty())
        return;
    // An extracted copy is never made executable.
    (void)zevb::platform::SetModeAt(AT_FDCWD, QFile::encodeName(NativePath(local)), 0600);
    // One that can run code is shown instead, named as the archive holds it.
    if (IsRunnableFile(NativePath(local)) && FileExistsLong(local)) {
        if (FOwner)
            FOwner->ViewItem(local, profile, storedPath, archive);
        return;
    }
    OpenFileWithShell(local);
}
