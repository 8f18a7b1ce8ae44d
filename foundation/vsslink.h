// The shadow-copy link: reads files that other programs hold open by copying them out of a
// snapshot of their volume, through the helper library "zevbvss6.so" and its entry ExecCommand.
// On this system the library's provider makes no snapshots and IsAvailable is false, so owners
// read live files. A link belongs to the thread of its job; the log callback runs in that thread.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>

class TZEVVSSLink {
public:
    using TLogEvent = std::function<void(TZEVVSSLink* sender, const QString& text, uint8_t level)>;

    TZEVVSSLink() = default;
    // Releases a held snapshot, then unloads the library.
    ~TZEVVSSLink();
    TZEVVSSLink(const TZEVVSSLink&) = delete;
    TZEVVSSLink& operator=(const TZEVVSSLink&) = delete;

    // False: this system has no snapshot provider.
    static bool IsAvailable();
    // Loads the helper library from folder; True when shadow copies cannot be used. The
    // temporary folder serves only the 64-bit helper program, which is not built here.
    bool Init(const QString& folder, const QString& tempFolder);
    // Loads "zevbvss6.so" from folder (Windows form; empty: the program's folder), by absolute
    // path only, keeping its symbols to itself; true when ExecCommand was found. A library
    // loaded before is unloaded first.
    bool LoadHelperDLL(const QString& folder);
    // Releases a held snapshot, then frees the library and forgets ExecCommand.
    void UnloadHelperDLL();
    // Releases a held snapshot, then copies source out of a new one onto destination: 0 when
    // copied, 176 without the library, else the library's result (2: no snapshot).
    int CopyFromShadow(const QString& source, const QString& destination);
    // The source's path inside a snapshot of its volume, kept in Context for later files of the
    // same volume; empty when there is none.
    QString GetShadowPathByHelper(const QString& source);
    // 0 when no snapshot is held; 176 when one is held but no library is loaded; else the
    // library's result, after which Context is 0.
    int ReleaseSnapshot();

    intptr_t Context = 0; // the library's client, 0 = none
    TLogEvent OnLog;

    // Characters of the shadow-path buffer, the terminating zero included.
    static constexpr int kShadowPathCapacity = 2550;

private:
    using ExecCommandProc = int32_t (*)(int32_t cmd, intptr_t path, intptr_t arg2, int32_t capacity,
                                        intptr_t callback, intptr_t callbackData, intptr_t pContext);
    int32_t Exec(int32_t cmd, intptr_t path, intptr_t arg2, int32_t capacity, intptr_t* context);

    void* FHandle = nullptr;
    ExecCommandProc FExecCommand = nullptr;
};

// The library's log callback: for kind 2 with callback data that is a link whose OnLog is set,
// hands the text (argument 6) and the level (argument 7) to OnLog. Always 0.
int32_t VSSLogCallback(intptr_t kind, intptr_t, intptr_t callbackData, intptr_t, intptr_t, intptr_t text,
                       intptr_t level, intptr_t, intptr_t, intptr_t) noexcept;
