#include "ziparchiver.h"

#include "zaexception.h"
#include "zapaths.h"
#include "zavolumewriter.h"
#include "platform/fileops.h"
#include "platform/paths.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <unistd.h>

using namespace zevb::zip;

namespace {

constexpr qint64 CopyPiece = 1000000;

TZADialogHost& DialogHost()
{
    static TZADialogHost host;
    return host;
}

// The host's dialogs run only on the application's main thread.
bool CanAsk()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

TZADialogResult AskBox(const QString& text, TZADialogButtons buttons, TZADialogResult otherwise)
{
    if (!CanAsk() || !DialogHost().MessageBox)
        return otherwise;
    return DialogHost().MessageBox(text, buttons);
}

} // namespace

namespace zevb::zip {

std::recursive_mutex& EngineLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void SetDialogHost(const TZADialogHost& host)
{
    DialogHost() = host;
}

} // namespace zevb::zip

// ---------------------------------------------------------------------------------------------
// Component

TZABaseArchiver::TZABaseArchiver(QObject* owner) : QObject(owner)
{
    FStandardSignatures = false;
    UpdateCompressionMethod();
}

TZABaseArchiver::~TZABaseArchiver()
{
    CloseArchive();
}

void TZABaseArchiver::SetPassword(const QByteArray& value)
{
    FPassword = value;
}

void TZABaseArchiver::SetCompressionLevel(TZACompressionLevel value)
{
    FCompressionLevel = value;
    FCompressionMode = CompressionModeOfLevel(value);
    UpdateCompressionMethod();
}

void TZABaseArchiver::SetCompressionMode(int value)
{
    if (value < 0 || value > 9)
        throw EZAException(5, this);
    FCompressionMode = value;
    FCompressionLevel = CompressionLevelOfMode(value);
    UpdateCompressionMethod();
}

void TZABaseArchiver::SetSpanningMode(TZASpanningMode value)
{
    if (FIsOpen)
        throw std::logic_error("Cannot set spanning mode on open archive");
    FSpanningMode = value;
}

void TZABaseArchiver::CheckOpen(TCheck check) const
{
    if (!FIsOpen || !FManager)
        throw EZAException(13, this);
    if (check == ckRead && FUpdateDepth > 0)
        throw EZAException(26, this);
    if (check == ckModify && FUpdateDepth == 0 && FSpanningMode != smNone && FManager->Dir.Count() > 0)
        throw EZAException(52, this);
}

void TZABaseArchiver::SyncSettings()
{
    FSettings.Archiver = this;
    FSettings.StandardSignatures = FStandardSignatures;
    FSettings.RebuildDamaged = FRebuildDamaged;
    FSettings.OEMFileNames = FOptions.OEMFileNames;
    FSettings.SpanningMode = FSpanningMode;
    FSettings.SFXStub = FSFXStub;
    FSettings.SpanningOptions = FSpanningOptions;
    FSettings.OpenVolume = [this](int number) { return OpenVolume(number, fmOpenRead | fmShareDenyNone); };
    FSettings.VolumeWriter = nullptr;
}

QString TZABaseArchiver::WorkingDir()
{
    if (FWorkingDir.isEmpty())
        FWorkingDir = CurrentDirectory();
    return FWorkingDir;
}

QString TZABaseArchiver::ResolvedBaseDir()
{
    const QString cwd = WorkingDir();
    if (FBaseDir.isEmpty())
        return ExpandFileName(cwd);
    return ExpandAgainst(QString(), FBaseDir, cwd);
}

void TZABaseArchiver::ReleaseStream()
{
    FManager.reset();
    if (!FCallerStream)
        FOwnedStream.reset();
    FStream = nullptr;
    FCallerStream = false;
}

// Opens volume `number` of the archive (single-file archives: the archive file itself). Raises
// code 45 when the request is cancelled.
QIODevice* TZABaseArchiver::OpenVolume(int number, int mode)
{
    if (FSpanningMode == smNone) {
        if (FStream)
            return FStream;
        auto file = std::make_unique<QFile>(zevb::platform::NativePath(LongPath(FFileName)));
        bool opened;
        if (mode == fmCreate) {
            opened = file->open(QIODevice::ReadWrite | QIODevice::Truncate);
        } else if ((mode & 0x3) == fmOpenReadWrite) {
            opened = file->open(QIODevice::ReadWrite);
        } else {
            opened = file->open(QIODevice::ReadOnly);
        }
        if (!opened)
            throw EZAException(mode == fmCreate ? 19 : 12, this, {FFileName});
        FFileMode = mode;
        FOwnedStream = std::move(file);
        FStream = FOwnedStream.get();
        FCurrentVolumeName = FFileName;
        FVolumeInfo.SetFirst();
        FVolumeInfo.LastNumber = 0;
        return FStream;
    }
    // Spanned and split archives are opened volume by volume; not available in this build.
    Q_UNUSED(number);
    throw EZAException(45, this);
}

void TZABaseArchiver::CreateArchive()
{
    SyncSettings();
    if (FInMemory) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->open(QIODevice::ReadWrite);
        FOwnedStream = std::move(buffer);
        FStream = FOwnedStream.get();
        FFileMode = fmCreate;
    } else {
        OpenVolume(0, fmCreate);
    }
    FManager = std::make_unique<TZADirManager>(&FSettings, FStream, true, false);
    FIsOpen = true;
    FCommitted = false;
}

void TZABaseArchiver::OpenExisting()
{
    FSpanningMode = smNone;
    FVolumeInfo.Reset();
    SyncSettings();
    FManager = std::make_unique<TZADirManager>(&FSettings, FStream, false, FCallerStream);
    if (!FManager->HasEndRecord()) {
        ReleaseStream();
        throw EZAException(48, this);
    }
    try {
        FManager->ReadCentralDirectory();
    } catch (...) {
        ReleaseStream();
        throw;
    }
    FIsOpen = true;
    FCommitted = false;
    if (AfterOpen)
        AfterOpen(this);
}

void TZABaseArchiver::OpenArchive()
{
    if (!FInMemory && ExtractFileName(FFileName).isEmpty())
        throw EZAException(9, this);
    if (FInMemory || !FileExists(FFileName)) {
        OpenArchiveWithMode(fmCreate);
        return;
    }
    CloseArchive();
    try {
        OpenVolume(0, fmOpenReadWrite | fmShareDenyWrite);
    } catch (const EZAException&) {
        OpenVolume(0, fmOpenRead | fmShareDenyNone);
    }
    OpenExisting();
}

void TZABaseArchiver::OpenArchiveWithMode(int mode)
{
    const bool create = mode == fmCreate || mode == -1;
    if (!FInMemory && ExtractFileName(FFileName).isEmpty())
        throw EZAException(10, this);
    if (FInMemory && !create)
        throw EZAException(28, this);
    if (!create && !FInMemory && !FileExists(FFileName) && FSpanningMode != smSpanning && !IsRemovable(FFileName))
        throw EZAException(12, this, {FFileName});
    CloseArchive();
    if (create) {
        CreateArchive();
        return;
    }
    OpenVolume(0, mode);
    OpenExisting();
}

void TZABaseArchiver::OpenArchiveStream(QIODevice* stream, bool create)
{
    if (FSpanningMode != smNone)
        throw EZAException(51, this);
    if (!stream)
        throw EZAException(6, this);
    CloseArchive();
    FStream = stream;
    FCallerStream = true;
    FFileMode = create ? fmCreate : (fmOpenReadWrite | fmShareDenyWrite);
    SyncSettings();
    if (create) {
        FManager = std::make_unique<TZADirManager>(&FSettings, FStream, true, true);
        if (auto* buffer = qobject_cast<QBuffer*>(stream))
            buffer->buffer().clear();
        else if (auto* file = qobject_cast<QFileDevice*>(stream))
            file->resize(0);
        FManager->WriteCentralDirectory(true);
        FIsOpen = true;
        FCommitted = false;
        return;
    }
    OpenExisting();
}

void TZABaseArchiver::CloseArchive()
{
    if (!FIsOpen) {
        ReleaseStream();
        return;
    }
    FLastCloseError.clear();
    try {
        if (FUpdateDepth > 0) {
            FUpdateDepth = 1;
            EndUpdate();
            FLastCloseError = FCommitError;
        }
    } catch (const std::exception& e) {
        FLastCloseError = QString::fromUtf8(e.what());
    }
    FUpdateDepth = 0;
    try {
        if (FStream && FStream->size() == 0 && FFileMode != (fmOpenRead | fmShareDenyNone))
            FManager->WriteCentralDirectory(true);
        if (auto* file = qobject_cast<QFile*>(FOwnedStream.get()); file && !FCallerStream && FOptions.FlushBuffers) {
            file->flush();
            ::fsync(file->handle());
        }
    } catch (const std::exception& e) {
        if (FLastCloseError.isEmpty())
            FLastCloseError = QString::fromUtf8(e.what());
    }
    FIsOpen = false;
    ReleaseStream();
}

void TZABaseArchiver::SetInMemory(bool value)
{
    if (value == FInMemory)
        return;
    if (!FIsOpen) {
        FInMemory = value;
        return;
    }
    if (!value) {
        if (FFileName.isEmpty())
            throw EZAException(29, this);
        if (FUpdateDepth > 0) {
            FUpdateDepth = 1;
            EndUpdate();
        }
        if (FStream->size() == 0)
            FManager->WriteCentralDirectory(true);
        const QByteArray image = qobject_cast<QBuffer*>(FStream)->data();
        CloseArchive();
        FInMemory = false;
        OpenArchiveWithMode(fmCreate);
        if (FStream->write(image) != image.size())
            throw EZAException(46, this);
        CloseArchive();
        OpenArchive();
        return;
    }
    CloseArchive();
    FInMemory = true;
    OpenArchiveWithMode(fmCreate);
}

qint64 TZABaseArchiver::GetArchiveSize() const
{
    CheckOpen(ckOpen);
    return FStream->size();
}

int TZABaseArchiver::EntryCount() const
{
    CheckOpen(ckOpen);
    return FManager->Dir.Count();
}

TDirItem TZABaseArchiver::Entry(int index) const
{
    CheckOpen(ckOpen);
    return FManager->Dir.Item(index);
}

int TZABaseArchiver::GetFileCount() const
{
    CheckOpen(ckOpen);
    int count = 0;
    for (int i = 0; i < FManager->Dir.Count(); ++i)
        if (!FManager->Dir.ItemRef(i).IsFolder())
            ++count;
    return count;
}

QByteArray TZABaseArchiver::ArchiveComment() const
{
    CheckOpen(ckOpen);
    return FManager->CommentText;
}

void TZABaseArchiver::SetArchiveComment(const QByteArray& text)
{
    CheckOpen(ckModify);
    FManager->CommentText = text;
    if (FUpdateDepth == 0 && FSpanningMode == smNone) {
        if (IsReadOnly() && !FCallerStream)
            throw EZAException(32, this);
        FManager->WriteCentralDirectory(FStream->size() == FManager->PrefixSize && FManager->Dir.Count() == 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Batches and the commit

void TZABaseArchiver::BeginUpdate()
{
    if (FSpanningMode != smNone && FCommitted)
        throw EZAException(62, this);
    if (FUpdateDepth == 0) {
        if (!FIsOpen)
            OpenArchive();
        if (IsReadOnly() && !FCallerStream)
            throw EZAException(32, this);
        for (int i = 0; i < FManager->Dir.Count(); ++i)
            FManager->Dir.ItemRef(i).Pending = false;
        FManager->SavedDir.Assign(FManager->Dir);
        FSavedComment = FManager->CommentText;
        // Where the old directory starts (the end of the entries).
        FSavedDirOffset = std::clamp<qint64>(FManager->DirOffset, FManager->PrefixSize,
                                             std::max(FManager->PrefixSize, FStream->size()));
    }
    ++FUpdateDepth;
}

void TZABaseArchiver::EndUpdate()
{
    if (FUpdateDepth <= 0)
        return;
    if (FUpdateDepth > 1) {
        --FUpdateDepth;
        return;
    }
    FCommitted = true;
    Commit();
    if (FSpanningMode != smNone && FFileMode == fmCreate)
        FFileMode = fmOpenReadWrite | fmShareDenyWrite;
}

void TZABaseArchiver::CancelUpdate()
{
    FUpdateDepth = 0;
}

QString TZABaseArchiver::MakeTempFile(const QString& prefix, std::unique_ptr<QIODevice>& file)
{
    QString folder = FTempDir.isEmpty() ? QString() : zevb::platform::NativePath(FTempDir);
    if (folder.isEmpty())
        folder = zevb::platform::PrivateTempRoot();
    if (folder.isEmpty())
        throw EZAException(19, this, {FTempDir});
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = folder + QLatin1Char('/') + prefix + QString::fromLatin1(RandomBytes(6).toHex()) + ".tmp";
        if (!zevb::platform::CreateFileExclusive(path))
            continue;
        auto f = std::make_unique<QFile>(path);
        if (!f->open(QIODevice::ReadWrite))
            break;
        file = std::move(f);
        return path;
    }
    throw EZAException(19, this, {folder + QLatin1Char('/') + prefix});
}

void TZABaseArchiver::CopyStream(QIODevice& from, qint64 fromPos, QIODevice& to, qint64 count)
{
    if (!from.seek(fromPos))
        throw EZAException(46, this);
    while (count > 0) {
        const QByteArray piece = from.read(std::min(count, CopyPiece));
        if (piece.isEmpty())
            throw EZAException(46, this);
        WriteOut(to, piece.constData(), piece.size());
        count -= piece.size();
    }
}

// Copies an unchanged entry from the temporary file (which starts at archive offset `cut`) to
// the end of the archive; returns its new offset.
qint64 TZABaseArchiver::CopyOldEntry(const TDirItem& old, QIODevice& temp, qint64 cut)
{
    const qint64 at = qint64(old.RealLocalHeaderOffset()) - cut;
    if (at < 0 || !temp.seek(at))
        throw EZAException(7, this);
    const QByteArray raw = temp.read(LocalHeaderSize);
    if (raw.size() != LocalHeaderSize)
        throw EZAException(7, this);
    const TZALocalHeader h = TZALocalHeader::Parse(reinterpret_cast<const uint8_t*>(raw.constData()));
    if (h.Signature != SigLocalHeader && h.Signature != AltSigLocalHeader)
        throw EZAException(7, this);
    qint64 length = LocalHeaderSize + h.NameLength + h.ExtraLength + qint64(old.RealCompressedSize());
    if (h.Flags & 0x0008) {
        // A data descriptor follows (with or without its signature).
        const qint64 zip64 = old.NeedsZip64 ? 8 : 0;
        temp.seek(at + length);
        const QByteArray sig = temp.read(4);
        length += (sig.size() == 4 && Get32(reinterpret_cast<const uint8_t*>(sig.constData())) == SigDataDescriptor)
                      ? 16 + zip64
                      : 12 + zip64;
    }
    if (at + length > temp.size())
        throw EZAException(7, this);
    const qint64 newOffset = FStream->size();
    FStream->seek(newOffset);
    CopyStream(temp, at, *FStream, length);
    return newOffset;
}

void TZABaseArchiver::Commit()
{
    if (FUpdateDepth <= 0)
        return;
    FUpdateDepth = 0;
    FCommitError.clear();
    TZADirArray& dir = FManager->Dir;
    TZADirArray& saved = FManager->SavedDir;

    FEntriesToDo = 0;
    FBytesToDo = 0;
    FEntriesDone = 0;
    FBytesDone = 0;
    FEntryPosition = 0;
    FEntrySize = 0;
    FCancelled = false;
    TZAProcessOperation firstOp = poDelete;
    for (int i = 0; i < dir.Count(); ++i) {
        const TDirItem& item = dir.ItemRef(i);
        if (!item.Pending)
            continue;
        if (FEntriesToDo == 0)
            firstOp = item.PendingOperation;
        ++FEntriesToDo;
        FBytesToDo += item.RealUncompressedSize();
    }

    // Leading entries that stay as they are; any of them lying behind the cut moves too.
    const int oldCount = saved.Count();
    int k = 0;
    while (k < dir.Count() && k < oldCount && !dir.ItemRef(k).Pending
           && dir.ItemRef(k).EntryName == saved.ItemRef(k).EntryName)
        ++k;
    qint64 cut = FSavedDirOffset;
    for (bool moved = true; moved && k < oldCount;) {
        moved = false;
        cut = FSavedDirOffset;
        for (int i = k; i < oldCount; ++i)
            cut = std::min<qint64>(cut, qint64(saved.ItemRef(i).RealLocalHeaderOffset()));
        for (int i = 0; i < k; ++i) {
            if (qint64(saved.ItemRef(i).RealLocalHeaderOffset()) >= cut) {
                k = i;
                moved = true;
                break;
            }
        }
    }
    cut = std::clamp<qint64>(cut, 0, FStream->size());

    bool cancel = false;
    DoOverallProgress(0, firstOp, ppStart, cancel);
    if (cancel) {
        FCancelled = true;
        FCommitError = QStringLiteral("Operation cancelled");
        dir.Assign(saved);
        FManager->CommentText = FSavedComment;
        return;
    }

    std::unique_ptr<QIODevice> temp;
    QString tempPath;
    bool tempFilled = false;
    QString failure;
    try {
        if (k < oldCount) {
            tempPath = MakeTempFile(QStringLiteral("FC"), temp);
            CopyStream(*FStream, cut, *temp, FStream->size() - cut);
            tempFilled = true;
        }
        FManager->Truncate(cut);
        bool aborted = false;
        for (int i = k; i < dir.Count() && !aborted;) {
            TDirItem& item = dir.ItemRef(i);
            if (!item.Pending) {
                const int oldIndex = saved.IndexOf(item.EntryName);
                if (oldIndex < 0 || !temp)
                    throw EZAException(7, this);
                const uint64_t offset = uint64_t(CopyOldEntry(saved.ItemRef(oldIndex), *temp, cut));
                if (offset >= 0xFFFFFFFFull || item.LocalHeaderOffset == 0xFFFFFFFFu) {
                    if (FZip64Mode == zmDisabled && offset >= 0xFFFFFFFFull)
                        throw EZAException(43, this, {item.EntryName});
                    item.LocalHeaderOffset = 0xFFFFFFFFu;
                    item.Zip64Values.LocalHeaderOffset = offset;
                    item.NeedsZip64 = true;
                } else {
                    item.LocalHeaderOffset = uint32_t(offset);
                }
                ++i;
                continue;
            }
            const qint64 start = FStream->size();
            try {
                WriteEntry(item);
                if (FCancelled) {
                    aborted = true;
                    break;
                }
                ++FEntriesDone;
                FBytesDone += item.RealUncompressedSize();
                ++i;
            } catch (const EZAException& e) {
                FManager->Truncate(start);
                if (FCancelled) {
                    aborted = true;
                    break;
                }
                const QString name = item.SourcePath.isEmpty() ? BackslashedName(item.EntryName) : item.SourcePath;
                const TZAAction action = Failure(name, item.PendingOperation, e);
                if (action == fxaRetry)
                    continue;
                if (action == fxaAbort) {
                    failure = e.Message();
                    aborted = true;
                    break;
                }
                // Ignored: a new entry is dropped, a replaced one keeps its old data.
                const int oldIndex = saved.IndexOf(item.EntryName);
                if (item.PendingOperation == poUpdate && oldIndex >= 0) {
                    dir.SetItem(i, saved.ItemRef(oldIndex));
                    continue; // copied unchanged on the next turn
                }
                dir.Delete(i);
            }
        }
        if (aborted) {
            FCommitError = failure.isEmpty() ? QStringLiteral("Operation cancelled") : failure;
            Rollback(cut, tempFilled ? temp.get() : nullptr);
            if (temp)
                QFile::remove(tempPath);
            return;
        }
        FManager->WriteCentralDirectory(true);
        if (auto* file = qobject_cast<QFile*>(FStream); file && FOptions.FlushBuffers) {
            if (!file->flush() || ::fsync(file->handle()) != 0)
                throw EZAException(46, this);
        }
        if (temp) {
            temp.reset();
            QFile::remove(tempPath);
        }
    } catch (...) {
        Rollback(cut, tempFilled ? temp.get() : nullptr);
        if (temp) {
            temp.reset();
            QFile::remove(tempPath);
        }
        throw;
    }
    FSavedDirOffset = FManager->DirOffset;
    DoOverallProgress(100, firstOp, ppEnd, cancel);
}

// Puts the archive back as it was before the batch.
void TZABaseArchiver::Rollback(qint64 cut, QIODevice* temp)
{
    FManager->Dir.Assign(FManager->SavedDir);
    FManager->CommentText = FSavedComment;
    FManager->Truncate(cut);
    if (temp) {
        FStream->seek(cut);
        CopyStream(*temp, 0, *FStream, temp->size());
    } else {
        FManager->WriteCentralDirectory(true);
    }
    FManager->FindEndRecord(SigEndRecord);
    FManager->CommentText = FSavedComment;
    FManager->DirOffset = FSavedDirOffset;
}

// ---------------------------------------------------------------------------------------------
// Event raisers

void TZABaseArchiver::DoOverallProgress(double progress, TZAProcessOperation operation, TZAProgressPhase phase,
                                        bool& cancel)
{
    cancel = false;
    if (OnOverallProgress)
        OnOverallProgress(this, progress, operation, phase, cancel);
    if (cancel)
        FCancelled = true;
}

void TZABaseArchiver::DoFileProgress(const QString& fileName, double progress, TZAProcessOperation operation,
                                     TZAProgressPhase phase, bool& cancel)
{
    cancel = false;
    if (OnFileProgress)
        OnFileProgress(this, BackslashedName(fileName), progress, operation, phase, cancel);
    if (cancel)
        FCancelled = true;
}

void TZABaseArchiver::DoCopyTempFileProgress(double progress, TZAProgressPhase phase, bool& cancel)
{
    cancel = false;
    if (OnCopyTempFileProgress)
        OnCopyTempFileProgress(this, progress, phase, cancel);
    if (cancel)
        FCancelled = true;
}

void TZABaseArchiver::DoConfirmOverwrite(const QString& sourceFileName, QString& destFileName, bool& confirm)
{
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(this, sourceFileName, destFileName, confirm);
        return;
    }
    const TZADialogResult answer =
        AskBox(ZADialogText(dtOverwriteConfirm, {destFileName, sourceFileName}), dbYesNoAll, drNo);
    confirm = answer == drYes || answer == drYesToAll;
    if (answer == drNoToAll)
        FOptions.OverwriteMode = omNever;
    else if (answer == drYesToAll)
        FOptions.OverwriteMode = omAlways;
}

void TZABaseArchiver::DoConfirmProcessFile(const QString& fileName, TZAProcessOperation operation, bool& confirm)
{
    confirm = true;
    if (OnConfirmProcessFile)
        OnConfirmProcessFile(this, fileName, operation, confirm);
}

void TZABaseArchiver::DoPassword(const QString& fileName, QByteArray& newPassword, bool& skipFile)
{
    if (OnPassword) {
        OnPassword(this, fileName, newPassword, skipFile);
        return;
    }
    skipFile = true;
    if (CanAsk() && DialogHost().InputBox) {
        QByteArray value = newPassword;
        if (DialogHost().InputBox(ZADialogText(dtPasswordCaption, {fileName}), ZADialogText(dtPasswordPrompt), value)) {
            newPassword = value;
            skipFile = false;
        }
    }
}

void TZABaseArchiver::DoProcessFileFailure(const QString& fileName, TZAProcessOperation operation, int nativeError,
                                           int errorCode, const QString& errorMessage, TZAAction& action)
{
    if (OnProcessFileFailure) {
        action = fxaIgnore;
        OnProcessFileFailure(this, fileName, operation, nativeError, errorCode, errorMessage, action);
        return;
    }
    action = fxaAbort;
    if (nativeError == 45)
        return;
    const TZADialogResult answer =
        nativeError == 61 ? AskBox(errorMessage, dbAbortIgnore, drAbort)
                          : AskBox(ZADialogText(dtProcessFailure, {fileName}), dbAbortRetryIgnore, drAbort);
    if (answer == drRetry)
        action = fxaRetry;
    else if (answer == drIgnore)
        action = fxaIgnore;
}

void TZABaseArchiver::DoRequestBlankVolume(int volumeNumber, QString& volumeFileName, bool& cancel)
{
    volumeFileName = GetVolumeFileName(FFileName, std::max(volumeNumber, 0), false, FSpanningMode,
                                       FSpanningOptions.AdvancedNaming(), !FSFXStub.isEmpty());
    cancel = false;
    if (OnRequestBlankVolume) {
        OnRequestBlankVolume(this, volumeNumber + 1, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning)
        cancel = AskBox(ZADialogText(dtBlankDisk, {volumeNumber + 1}), dbOkCancel, drCancel) != drOk;
}

void TZABaseArchiver::DoRequestFirstVolume(QString& volumeFileName, bool& cancel)
{
    const bool sfx = IsSelfExtractingName(FFileName) || !FSFXStub.isEmpty();
    volumeFileName = GetVolumeFileName(FFileName, 0, !OnRequestFirstVolume, FSpanningMode,
                                       FSpanningOptions.AdvancedNaming(), sfx);
    cancel = false;
    if (OnRequestFirstVolume) {
        OnRequestFirstVolume(this, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        cancel = AskBox(ZADialogText(dtFirstDisk), dbOkCancel, drCancel) != drOk;
        if (!cancel)
            volumeFileName = GetVolumeFileName(FFileName, 0, true, FSpanningMode, FSpanningOptions.AdvancedNaming(), sfx);
    } else if (FSpanningMode == smSplitting) {
        cancel = !FileExists(volumeFileName) && FFileMode != fmCreate;
    }
}

void TZABaseArchiver::DoRequestLastVolume(QString& volumeFileName, bool& cancel)
{
    const bool sfx = IsSelfExtractingName(FFileName) || !FSFXStub.isEmpty();
    volumeFileName = GetVolumeFileName(FFileName, -1, true, FSpanningMode, FSpanningOptions.AdvancedNaming(), sfx);
    cancel = false;
    if (OnRequestLastVolume) {
        OnRequestLastVolume(this, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        bool first = true;
        while (!cancel && (first || !FileExists(volumeFileName))) {
            const QString text = first ? ZADialogText(dtLastDisk) : ZADialogText(dtLastDiskFileMissing, {volumeFileName});
            cancel = AskBox(text, dbOkCancel, drCancel) != drOk;
            first = false;
        }
    } else if (FSpanningMode == smSplitting) {
        cancel = !FileExists(volumeFileName);
    }
}

void TZABaseArchiver::DoRequestMiddleVolume(int volumeNumber, QString& volumeFileName, bool& cancel)
{
    const bool sfx = IsSelfExtractingName(FFileName) || !FSFXStub.isEmpty();
    volumeFileName =
        GetVolumeFileName(FFileName, volumeNumber, false, FSpanningMode, FSpanningOptions.AdvancedNaming(), sfx);
    cancel = false;
    if (OnRequestMiddleVolume) {
        OnRequestMiddleVolume(this, volumeNumber + 1, volumeFileName, cancel);
    } else if (FSpanningMode == smSpanning) {
        cancel = AskBox(ZADialogText(dtMiddleDisk, {volumeNumber + 1}), dbOkCancel, drCancel) != drOk;
    } else if (FSpanningMode == smSplitting) {
        cancel = !FileExists(volumeFileName);
    }
    if (!cancel)
        volumeFileName =
            GetVolumeFileName(FFileName, volumeNumber, true, FSpanningMode, FSpanningOptions.AdvancedNaming(), sfx);
}

void TZABaseArchiver::DoDiskFull(int volumeNumber, const QString& volumeFileName, bool& cancel)
{
    cancel = true;
    if (OnDiskFull) {
        cancel = false;
        OnDiskFull(this, volumeNumber + 1, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        TZAVolumeNumberInfo info;
        info.SetNumber(volumeNumber);
        const QString text = ZADialogText(
            dtDiskFull, {qint64(FSpanningOptions.VolumeSizeLimit(info)), qint64(FreeDiskSpace(volumeFileName))});
        cancel = AskBox(text, dbOkCancel, drCancel) != drOk;
    }
}

void TZABaseArchiver::DoStoreFile(QString& fileName, uint32_t& fileAttr, QByteArray& comment,
                                  const QString& originalFileName)
{
    if (!OnStoreFile)
        return;
    fileName = BackslashedName(fileName);
    OnStoreFile(this, fileName, fileAttr, comment, originalFileName);
    fileName = SlashedName(fileName);
}

void TZABaseArchiver::DoExtractFile(QString& fileName, uint32_t& fileAttr, const QByteArray& comment)
{
    if (!OnExtractFile)
        return;
    fileName = BackslashedName(fileName);
    OnExtractFile(this, fileName, fileAttr, comment);
    fileName = SlashedName(fileName);
}

TZAAction TZABaseArchiver::Failure(const QString& name, TZAProcessOperation operation, const EZAException& e)
{
    if (FProbeFailures) {
        ++*FProbeFailures;
        return fxaAbort;
    }
    TZAAction action = fxaAbort;
    DoProcessFileFailure(BackslashedName(name), operation, e.NativeError(), e.ErrorCode(), e.Message(), action);
    return action;
}

// ---------------------------------------------------------------------------------------------

TZipArchiver::TZipArchiver(QObject* owner) : TZABaseArchiver(owner)
{
    FStandardSignatures = true;
    FZip64Mode = zmDisabled;
    UpdateCompressionMethod();
}

void TZipArchiver::SetPassword(const QByteArray& value)
{
    if (FPassword.isEmpty())
        FEncryptionMethod = caPkzipClassic;
    TZABaseArchiver::SetPassword(value);
}

void TZipArchiver::UpdateCompressionMethod()
{
    FMethod = CompressionMode() > 0 ? 8 : 0;
}
