/*
 * Drives the SQX library to add, test, extract and list. An operation checks that the library is
 * bound, fills an option record, builds a file list, makes the library call and releases the list;
 * TestFiles needs neither options nor list. During the call the library comes back through
 * SqxCallbackEntry to HandleCallback, which maps the record's reason to the owner's events and
 * turns the outcome into an answer code. The option records, FileListHandle and FileCount are
 * members shared by the operations, so one operation must end before the next begins.
 */
#include "archivers/zevsqxunit.h"

#include "archivers/zevcompressorgetpass.h"
#include "foundation/zevcommon.h"
#include "platform/codepage.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/programfolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace zevb;
using namespace zevb::sqx;

namespace {
extern "C" int32_t SqxCallbackEntry(void* userData, TSqxCallbackRecord* record)
{
    // userData is the this pointer that the operations hand to the library together with this
    // entry.
    return static_cast<TZEVSQX*>(userData)->HandleCallback(*record);
}

// The archive's name as the library is given it to read: below a held folder, the file opened
// with no link followed on its way and handed over through this process's descriptor (empty when
// Refused() when it cannot be opened so).
class TReadArchiveName {
public:
    // The object must outlive the library call that uses Name(): below a held folder the name
    // leads through FFd, which the destructor closes.
    explicit TReadArchiveName(const QString& archiveName)
    {
        const QString native = platform::NativePath(archiveName);
        if (!platform::IsBelowHeldFolder(native)) {
            FName = QFile::encodeName(native);
            return;
        }
        FFd = platform::OpenNamedInHeld(native, O_RDONLY);
        if (FFd >= 0)
            FName = QFile::encodeName(platform::DescriptorPath(FFd));
        FRefused = FName.isEmpty();
    }
    ~TReadArchiveName()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // A copy would close the same descriptor a second time.
    TReadArchiveName(const TReadArchiveName&) = delete;
    TReadArchiveName& operator=(const TReadArchiveName&) = delete;
    const QByteArray& Name() const { return FName; }
    bool Refused() const { return FRefused; }

private:
    bool FRefused = false;
    int FFd = -1;
    QByteArray FName;
};

// Copies text with its terminating zero into a 272-byte field; false (field untouched) when it
// does not fit.
bool PutText(char (&field)[kSqxTextField], const QByteArray& text)
{
    // 271 bytes is the longest text that fits, as one byte must stay zero. An embedded zero is
    // refused because a reader of the field would stop there and take a shortened password or
    // path.
    if (text.size() >= kSqxTextField || text.contains('\0'))
        return false;
    // Clearing the whole field removes the tail of a longer earlier text and supplies the
    // terminating zero for the copy below.
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text.constData(), size_t(text.size()));
    return true;
}

QByteArray FieldText(const char* field, size_t size)
{
    // strnlen stops at size, so a field filled to its last byte without a zero is not read past
    // its end.
    return QByteArray(field, qsizetype(strnlen(field, size)));
}

QString SqxDefaultLibraryPath()
{
    const QString folder = zevb::platform::ProgramFolder();
    return folder + QStringLiteral("/libsqx.so");
}
} // namespace

TZEVSQX::TZEVSQX(const QString& libraryPath)
    : FLibrary(std::make_unique<TSqxLibrary>(libraryPath.isEmpty() ? SqxDefaultLibraryPath() : libraryPath))
{
    OnPasswordRecordRequest = [](TZEVSQX* sender, TSqxCallbackRecord& record) { sender->AskPassword(record); };
}

TZEVSQX::~TZEVSQX() = default;

// On 0 the caller has to pass FileListHandle to DoneFileList when finished. On any other answer it
// must not: a failed add has already released the list here.
int32_t TZEVSQX::BuildFileList(const QList<QByteArray>& names)
{
    int32_t result = FLibrary->InitFileList(&FileListHandle);
    if (result != 0)
        return result;
    for (const QByteArray& name : names) {
        result = FLibrary->AddFileList(name.constData(), &FileListHandle);
        if (result != 0) {
            FLibrary->DoneFileList(&FileListHandle);
            return result;
        }
    }
    return 0;
}

bool TZEVSQX::FillAddOptions()
{
    // Starting from a fresh record keeps a password or volume setting of an earlier run from
    // carrying over.
    AddOptions = TSqxAddOptions{};
    AddOptions.RecordSize = sizeof(TSqxAddOptions);
    AddOptions.Mode = 3;
    AddOptions.CompressionRatio = CompressionRatio;
    AddOptions.StorePaths = StorePaths ? 1 : 0;
    if (!Password.isEmpty() && !PutText(AddOptions.Password, ArchivePasswordBytes(Password)))
        return false;
    // A header password equal to Password is not written, so its field stays empty; a differing
    // one is.
    if (!HeaderPassword.isEmpty() && HeaderPassword != Password
        && !PutText(AddOptions.HeaderPassword, ArchivePasswordBytes(HeaderPassword)))
        return false;
    if (VolumeSize > 0) {
        AddOptions.Volumes = 1;
        AddOptions.VolumeFlag = 1;
        AddOptions.VolumeKind = 2;
        AddOptions.VolumeSize = int32_t(VolumeSize);
        AddOptions.VolumeFlag2 = 1;
    }
    return true;
}

int32_t TZEVSQX::AddFiles()
{
    // Reset first, so the early returns below leave 0 and not the size of an earlier archive.
    ArchiveSize = 0;
    if (!FLibrary->Bound())
        return SqxNotBound;
    if (!FillAddOptions())
        return SqxRefused;
    QList<QByteArray> names;
    for (const QString& path : std::as_const(FileList))
        names << platform::NativePathBytes(path);
    int32_t result = BuildFileList(names);
    if (result != 0)
        return result;
    result = FLibrary->AddFiles(platform::NativePathBytes(ArchiveName).constData(), &FileListHandle, &AddOptions,
                                SqxCallbackEntry, this);
    FLibrary->DoneFileList(&FileListHandle);
    // Measured after a failed call too: a file that was partly written reports its size, a missing
    // one 0.
    const QFileInfo archive(platform::NativePath(ArchiveName));
    ArchiveSize = archive.isFile() ? archive.size() : 0;
    return result;
}

int32_t TZEVSQX::TestFiles()
{
    if (!FLibrary->Bound())
        return SqxNotBound;
    const TReadArchiveName archive(ArchiveName);
    if (archive.Refused())
        return SqxRefused;
    return FLibrary->TestFiles(archive.Name().constData(), SqxCallbackEntry, this);
}

int32_t TZEVSQX::ExtractFiles()
{
    if (!FLibrary->Bound())
        return SqxNotBound;
    ExtractOptions = TSqxExtractOptions{};
    ExtractOptions.RecordSize = sizeof(TSqxExtractOptions);
    ExtractOptions.ListMode = 0;
    // Checked before the file list is built, so this return has no list to release.
    if (!PutText(ExtractOptions.OutputFolder, platform::NativePathBytes(OutputFolder)))
        return SqxRefused;
    QList<QByteArray> names;
    // Entry names go in as ANSI bytes, unlike in AddFiles, where the names are paths in the local
    // file system.
    for (const QString& name : std::as_const(FileList))
        names << platform::ToAnsi(name);
    int32_t result = BuildFileList(names);
    if (result != 0)
        return result;
    const TReadArchiveName archive(ArchiveName);
    // The refusal is carried in result instead of returned at once, since the file list built
    // above still has to be released.
    result = archive.Refused() ? int32_t(SqxRefused)
                                      : FLibrary->ExtractFiles(archive.Name().constData(), &FileListHandle,
                                                               &ExtractOptions, SqxCallbackEntry, this);
    FLibrary->DoneFileList(&FileListHandle);
    return result;
}

int TZEVSQX::ListFiles(const QString& mask, TZEVArchiveFiles* files)
{
    // The failing returns leave -1 here. FileCount becomes 0 once the library has listed, so an
    // archive without files can be told from one that was not read.
    FileCount = -1;
    if (files)
        files->Clear();
    if (!FLibrary->Bound()) {
        Listable = false;
        return SqxNotBound;
    }
    const QString pattern = mask.isEmpty() ? QStringLiteral("*.*") : mask;
    if (BuildFileList({platform::ToAnsi(pattern)}) != 0)
        return 1;
    TSqxArcList list{};
    FLibrary->InitArcFileList(&list);
    ExtractOptions = TSqxExtractOptions{};
    ExtractOptions.RecordSize = sizeof(TSqxExtractOptions);
    ExtractOptions.ListMode = 1;
    // Set before the call and cleared after it just for kSqxNotListable, so the call's other
    // failures still leave the archive marked as listable.
    Listable = true;
    alignas(8) uint8_t info[kSqxArchiveInfoSize] = {};
    const TReadArchiveName archive(ArchiveName);
    const int32_t result = archive.Refused()
                               ? int32_t(SqxRefused)
                               : FLibrary->ListFiles(archive.Name().constData(), &FileListHandle, &list, info,
                                                     &ExtractOptions, SqxCallbackEntry, this);
    if (result != 0) {
        if (result == kSqxNotListable)
            Listable = false;
        FLibrary->DoneArcFileList(&list);
        FLibrary->DoneFileList(&FileListHandle);
        return 1;
    }
    FileCount = 0;
    for (const TSqxArcNode* node = list.First; node; node = node->Next) {
        // Attribute bit 16 marks a folder: a node with attributes 48 is passed over, as 48 & 16 is
        // 16, while one with 32 is counted.
        if (node->Kind != 1 || (node->Attributes & 16))
            continue;
        ++FileCount;
        if (files)
            files->AddEntry(platform::FromAnsi(FieldText(node->Name, sizeof(node->Name))), false, node->PackedSize,
                            node->Size, 0, node->DosDateTime, node->Crc32, node->Attributes, QString());
    }
    FLibrary->DoneArcFileList(&list);
    FLibrary->DoneFileList(&FileListHandle);
    return 0;
}

// Passes no collection, so entries are merely counted. An answer of 1 from ListFiles does not
// decide the matter; Listable does, which separates a refused archive from a listing that failed
// for another reason.
bool TZEVSQX::ProbeArchive()
{
    if (ListFiles(QString(), nullptr) == SqxNotBound)
        return false;
    return Listable;
}

// The answer travels in record.Buffer, which HandleCallback clears beforehand. After a cancel, an
// empty password or one too long for the field the buffer stays empty, and HandleCallback takes
// that as no password.
void TZEVSQX::AskPassword(TSqxCallbackRecord& record)
{
    const bool header = record.Value == 1;
    if (OnPasswordRequest) {
        const QString name = header ? ArchiveName : platform::FromAnsi(FieldText(record.EntryName, kSqxTextField));
        QByteArray password;
        bool cancel = false;
        OnPasswordRequest(this, name, header, password, cancel);
        if (!cancel && !password.isEmpty())
            PutText(record.Buffer, password);
        return;
    }
    if (!Interactive)
        return;
    QString typed;
    if (ShowPasswordDialog(DialogThread, ArchiveName, QStringLiteral("SQX"), header, typed) == mrOk
        && !typed.isEmpty())
        PutText(record.Buffer, ArchivePasswordBytes(typed));
}

int32_t TZEVSQX::HandleCallback(TSqxCallbackRecord& record)
{
    FRecord = &record;
    // Polled at each callback, so a stop takes effect when the library next calls back, not at
    // once. The test comes before the switch so that no handler runs for that callback.
    if (StopRequested)
        return 0;
    switch (record.Reason) {
    case 0:
        if (OnProgress)
            OnProgress(this, record);
        break;
    case 5:
        if (OnAddFile)
            OnAddFile(this, record);
        break;
    case 6:
        if (record.SubCode == 2 && OnExtractFile)
            OnExtractFile(this, record);
        else if (record.SubCode == 11 && OnTestFile)
            OnTestFile(this, record);
        break;
    case 1: {
        // Without a handler the answer stays false and 1 is returned; a handler that sets it to
        // true gives 2.
        bool answer = false;
        if (OnOverwrite)
            OnOverwrite(this, record, answer);
        return answer ? 2 : 1;
    }
    case 8:
        if (OnSkip)
            OnSkip(this, record);
        break;
    case 2:
        // With nobody to provide the next volume the answer is 0; once a handler has run it is 1.
        if (!OnNextVolume)
            return 0;
        OnNextVolume(this, record);
        break;
    case 3: {
        const bool header = record.Value == 1;
        PasswordAsked = true;
        if (header)
            HeaderPasswordAsked = true;
        // A password already set on the object is used without asking. The request handler runs
        // just when the matching one is empty.
        const QString& known = header ? HeaderPassword : Password;
        // Cleared first, so the test of Buffer[0] below sees what the handler wrote and not an
        // older password.
        std::memset(record.Buffer, 0, sizeof(record.Buffer));
        if (!known.isEmpty()) {
            // A password that does not fit the field is refused, never cut.
            if (!PutText(record.Buffer, ArchivePasswordBytes(known)))
                return 0;
        } else {
            if (OnPasswordRecordRequest)
                OnPasswordRecordRequest(this, record);
            if (record.Buffer[0] == '\0')
                return 0;
        }
        break;
    }
    default:
        break;
    }
    return 1;
}
