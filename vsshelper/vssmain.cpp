// The helper library's exports. Nothing thrown inside crosses them.
#include "zevvssclient.h"
#include "zevvssdefs.h"

#include "platform/fileops.h"
#include "platform/paths.h"

#include <algorithm>

namespace pf = zevb::platform;

namespace {

// Reads up to the terminating zero; a null pointer becomes a null string.
QString TextArg(intptr_t arg)
{
    return arg ? QString::fromUtf16(reinterpret_cast<const char16_t*>(arg)) : QString();
}

// With a handle, the first call makes the client and later calls reuse it together with its
// snapshot; the callback and its data then stay those of the first call.
int32_t MapPath(const QString& path, intptr_t buffer, int32_t capacity, TZEVVSSCallbackProc callback,
                intptr_t callbackData, intptr_t pContext)
{
    auto* handle = reinterpret_cast<intptr_t*>(pContext);
    std::unique_ptr<TZEVVSSClient> ownClient; // without a handle the client lives for this call
    TZEVVSSClient* client = handle ? reinterpret_cast<TZEVVSSClient*>(*handle) : nullptr;
    if (!client) {
        ownClient = std::make_unique<TZEVVSSClient>(callback, callbackData);
        client = ownClient.get();
        // Ownership passes to the caller's handle before Initialize runs, so if that throws,
        // vcRelease can still free the client.
        if (handle)
            *handle = reinterpret_cast<intptr_t>(ownClient.release());
        client->Initialize();
    }
    // A failure returns the client's last error: 98 when the provider makes no snapshots, but 95
    // when a freshly initialised client gets a path without a drive. A shadow path of 10
    // characters needs a capacity of at least 11.
    const QString shadowPath = client->GetShadowPath(path);
    // The path and its zero must fit the caller's buffer, or nothing is written.
    if (shadowPath.isEmpty() || !buffer || capacity <= 0 || shadowPath.size() >= capacity)
        return int32_t(client->LastError());
    auto* out = reinterpret_cast<char16_t*>(buffer);
    std::copy_n(shadowPath.utf16(), shadowPath.size(), out);
    out[shadowPath.size()] = 0;
    return VSS_RESULT_OK;
}

int32_t CopyFromSnapshot(const QString& path, const QString& target, TZEVVSSCallbackProc callback,
                         intptr_t callbackData)
{
    TZEVVSSClient client(callback, callbackData);
    client.Initialize();
    const QString shadowPath = client.GetShadowPath(path);
    const int32_t result = shadowPath.isEmpty() ? VSS_RESULT_NO_SHADOW_PATH : client.CopyFile(shadowPath, target);
    // Released here so that an exception reaches ExecCommand and becomes VSS_RESULT_EXCEPTION; the
    // destructor would swallow it.
    client.Release();
    return result;
}

} // namespace

ZEVVSS_EXPORT int32_t ExecCommand(int32_t cmd, intptr_t path, intptr_t arg2, int32_t capacity, intptr_t callback,
                                  intptr_t callbackData, intptr_t pContext)
{
    // The callers use a C interface, so no C++ exception may leave this function; each one becomes
    // a result code.
    try {
        const auto logProc = reinterpret_cast<TZEVVSSCallbackProc>(callback);
        switch (cmd) {
        case vcCopyFile:
            return CopyFromSnapshot(TextArg(path), TextArg(arg2), logProc, callbackData);
        case vcMapPath:
            return MapPath(TextArg(path), arg2, capacity, logProc, callbackData, pContext);
        case vcRelease:
            if (auto* handle = reinterpret_cast<intptr_t*>(pContext); handle && *handle) {
                // The unique pointer deletes the client even when Release throws.
                std::unique_ptr<TZEVVSSClient> client(reinterpret_cast<TZEVVSSClient*>(*handle));
                client->Release();
            }
            return VSS_RESULT_OK;
        default:
            return VSS_RESULT_OK;
        }
    } catch (...) {
        return VSS_RESULT_EXCEPTION;
    }
}

// Copies a file, failing when the target exists: 0, else -1.
ZEVVSS_EXPORT int32_t BackupFile(intptr_t source, intptr_t target)
{
    try {
        const QString from = pf::NativePath(TextArg(source)), to = pf::NativePath(TextArg(target));
        // The last argument asks for failure on an existing target, where TZEVVSSClient::CopyFile
        // passes false to replace it. The conditional covers the whole && chain, so an empty path
        // also gives -1.
        return !from.isEmpty() && !to.isEmpty() && pf::CopyFileAtomic(from, to, true) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// This and the exports after it ignore their arguments and return 0. ExecCommand does not depend
// on them, since it initialises its clients itself.
ZEVVSS_EXPORT int32_t VssInitialize(intptr_t)
{
    return 0;
}

ZEVVSS_EXPORT int32_t VssUnInitialize(intptr_t)
{
    return 0;
}

ZEVVSS_EXPORT int32_t GetVersion(intptr_t, intptr_t)
{
    return 0;
}

ZEVVSS_EXPORT int32_t EnableLogging(intptr_t, intptr_t)
{
    return 0;
}

ZEVVSS_EXPORT int32_t ZEVCheck(intptr_t)
{
    return 0;
}
