// The SQX back end: writes, lists, tests and extracts SQX archives through the SQX archiver
// library, forwarding the library's callbacks to its owner's handlers.
//
// Runs in its owner's thread (the library calls back in it); StopRequested may be set from
// another thread.
#pragma once
#include "archivers/usqxctrl.h"
#include "archivers/zevcompressor.h"

#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

class TZEVSQX : public TZEVCompressor {
public:
    using TSqxEvent = std::function<void(TZEVSQX* sender, zevb::sqx::TSqxCallbackRecord& record)>;

    // Answers of the operations besides the library's own.
    enum : int32_t {
        SqxNotBound = -1, // the library or one of its entry points is missing
        SqxRefused = -2,  // a text does not fit its 272-byte field, or an archive below a held folder
                          // does not open with no link followed: the library was not called
    };

    // libraryPath: POSIX path of the library; empty takes "libsqx.so" beside the program.
    explicit TZEVSQX(const QString& libraryPath = QString());
    ~TZEVSQX() override;

    // Why the library is not bound; empty when it is.
    QString LoadError() const { return FLibrary->LoadError(); }
    QString LibraryPath() const { return FLibrary->Path(); }

    // Creates ArchiveName from FileList; the library's answer. ArchiveSize is set afterwards.
    int32_t AddFiles();
    int32_t TestFiles();
    // Extracts the FileList entries (empty: all) into OutputFolder.
    int32_t ExtractFiles();
    // 0 listed, 1 not listed, -1 without the library.
    int ListFiles(const QString& mask, TZEVArchiveFiles* files) override;
    // Lists without collecting: false when the library refuses the archive (9977) or is missing.
    bool ProbeArchive();
    // The password request: the owner's handler, else the prompt when interactive.
    void AskPassword(zevb::sqx::TSqxCallbackRecord& record);

    // The records as last filled.
    intptr_t FileListHandle = 0;
    zevb::sqx::TSqxAddOptions AddOptions{};
    zevb::sqx::TSqxExtractOptions ExtractOptions{};
    bool Listable = false;

    // Events; each receives the library's record.
    TSqxEvent OnProgress;
    TSqxEvent OnAddFile;
    TSqxEvent OnExtractFile;
    std::function<void(TZEVSQX* sender, zevb::sqx::TSqxCallbackRecord& record, bool& answer)> OnOverwrite;
    TSqxEvent OnSkip;
    TSqxEvent OnPasswordRecordRequest; // AskPassword unless replaced
    TSqxEvent OnNextVolume;
    TSqxEvent OnTestFile;

    QString OutputFolder;   // Windows form
    QStringList FileList;   // Windows-form paths to add, or entry names to extract
    int32_t CompressionRatio = 0;
    bool StorePaths = true;
    QString Password;
    QString HeaderPassword;
    int64_t ArchiveSize = 0;
    uint32_t VolumeSize = 0;
    std::atomic<bool> StopRequested{false};
    QThread* DialogThread = nullptr;
    bool Interactive = true;
    bool PasswordAsked = false;
    bool HeaderPasswordAsked = false;

    // Called by the library through the C callback.
    int32_t HandleCallback(zevb::sqx::TSqxCallbackRecord& record);

private:
    int32_t BuildFileList(const QList<QByteArray>& names);
    bool FillAddOptions();

    std::unique_ptr<zevb::sqx::TSqxLibrary> FLibrary;
    zevb::sqx::TSqxCallbackRecord* FRecord = nullptr; // the request in work
};
