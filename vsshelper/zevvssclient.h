// One series of shadow-path requests: a client holds at most one snapshot, of one volume, and
// makes a new one only when a path lies on another volume. Used by one thread. Freeing a client
// releases its snapshot and its provider.
#pragma once
#include "zevvssdefs.h"
#include "zevvssprovider.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class TZEVVSSClient {
public:
    TZEVVSSClient(TZEVVSSCallbackProc callback, intptr_t callbackData);
    ~TZEVVSSClient();
    TZEVVSSClient(const TZEVVSSClient&) = delete;
    TZEVVSSClient& operator=(const TZEVVSSClient&) = delete;

    // Last error 95; makes the provider (96 and false when there is none).
    bool Initialize();
    // The path inside a snapshot of the path's volume (its drive, "C:\", compared without case),
    // made first when the held snapshot is of another volume: the device object followed by the
    // path without its drive. Empty when there is no snapshot or the path has no drive. May throw.
    QString GetShadowPath(const QString& path);
    // Releases the held snapshot and makes one of the volume; a failure sets the last error to the
    // provider's code and logs its reason once per client at level 1. True when one was made.
    bool CreateSnapshot(const QString& volume);
    // False when none is held.
    bool ReleaseSnapshot();
    void Release();
    // Copies a Windows-form shadow path onto the target, replacing it atomically: 0, else 2.
    int32_t CopyFile(const QString& shadowPath, const QString& target);
    void Log(const QString& text, int level);

    uint32_t LastError() const { return FLastError; }

private:
    TZEVVSSCallbackProc FCallback;
    intptr_t FCallbackData;
    std::unique_ptr<TZEVVSSProvider> FProvider;
    QString FVolume;       // of the held snapshot, with a trailing backslash; empty: none held
    QString FDeviceObject; // of the held snapshot
    uint32_t FLastError = 0;
    QStringList FReported; // failure reasons logged already
};

// The volume of a Windows-form path: its drive with a trailing backslash ("C:\"), read past a
// long-path prefix; empty when it has none.
QString VolumeOfPath(const QString& path);
