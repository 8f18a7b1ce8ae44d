/*
 * Loads the helper library at run time and sends each request through its single entry point,
 * where a command number selects a copy (1), a path lookup (2) or a release (3). A successful
 * LoadHelperDLL has to come first; until then a copy gives 176 and a lookup an empty path.
 * Messages come back through VSSLogCallback to the link's OnLog.
 */
#include "vsslink.h"

#include "zevbsettings.h"
#include "zevcommonproc.h"

#include "platform/paths.h"
#include "platform/programfolder.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <dlfcn.h>

namespace {

const QString kHelperLibrary = QStringLiteral("zevbvss6.so");
// Fills the argument slots a command has no value for, since the commands share one signature.
constexpr int32_t kUnused = 49;
constexpr int kNoHelper = 176;

} // namespace

TZEVVSSLink::~TZEVVSSLink()
{
    UnloadHelperDLL();
}

bool TZEVVSSLink::IsAvailable()
{
    return false;
}

bool TZEVVSSLink::Init(const QString& folder, const QString& /*tempFolder*/)
{
    return !LoadHelperDLL(folder);
}

bool TZEVVSSLink::LoadHelperDLL(const QString& folder)
{
    UnloadHelperDLL();
    const QString windowsFolder =
        IncludeTrailingBackslash(folder.isEmpty() ? zevb::platform::WindowsPath(zevb::platform::ProgramFolder()) : folder);
    const QString path = zevb::platform::NativePath(windowsFolder + kHelperLibrary);
    // A relative path would be found from the working folder: only an absolute one is loaded.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    FHandle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle)
        return false;
    FExecCommand = reinterpret_cast<ExecCommandProc>(::dlsym(FHandle, "ExecCommand"));
    // A library without the entry is closed at once, so FHandle and FExecCommand are either both
    // set or both null.
    if (!FExecCommand) {
        ::dlclose(FHandle);
        FHandle = nullptr;
    }
    return FExecCommand != nullptr;
}

void TZEVVSSLink::UnloadHelperDLL()
{
    // A client left behind would hold its snapshot, and Context would point into freed code.
    ReleaseSnapshot();
    FExecCommand = nullptr;
    if (FHandle) {
        ::dlclose(FHandle);
        FHandle = nullptr;
    }
}

int32_t TZEVVSSLink::Exec(int32_t cmd, intptr_t path, intptr_t arg2, int32_t capacity, intptr_t* context)
{
    // The link travels as callback data, which is how the plain function VSSLogCallback finds its
    // way back to this object.
    return FExecCommand(cmd, path, arg2, capacity, reinterpret_cast<intptr_t>(&VSSLogCallback),
                        reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(context));
}

int TZEVVSSLink::CopyFromShadow(const QString& source, const QString& destination)
{
    ReleaseSnapshot();
    if (!FExecCommand)
        return kNoHelper;
    // The copy gets a local context, so Context stays 0 and a later ReleaseSnapshot has nothing to
    // release.
    intptr_t scratch = 0;
    return Exec(1, reinterpret_cast<intptr_t>(source.utf16()), reinterpret_cast<intptr_t>(destination.utf16()),
                kUnused, &scratch);
}

QString TZEVVSSLink::GetShadowPathByHelper(const QString& source)
{
    if (!FExecCommand)
        return QString();
    char16_t buffer[kShadowPathCapacity];
    buffer[0] = 0;
    if (Exec(2, reinterpret_cast<intptr_t>(source.utf16()), reinterpret_cast<intptr_t>(buffer),
             kShadowPathCapacity, &Context) != 0)
        return QString();
    // The search stops at the buffer's end: 2549 characters plus the zero still fit, and a result
    // without a zero counts as no path.
    const char16_t* end = std::find(buffer, buffer + kShadowPathCapacity, u'\0');
    return end == buffer + kShadowPathCapacity ? QString() : QString::fromUtf16(buffer, end - buffer);
}

int TZEVVSSLink::ReleaseSnapshot()
{
    if (Context == 0)
        return 0;
    if (!FExecCommand)
        return kNoHelper;
    const int result = Exec(3, kUnused, kUnused, kUnused, &Context);
    // Cleared even when the library reports a failure, so a release is not tried twice for the
    // same client.
    Context = 0;
    return result;
}

int32_t VSSLogCallback(intptr_t kind, intptr_t, intptr_t callbackData, intptr_t, intptr_t, intptr_t text,
                       intptr_t level, intptr_t, intptr_t, intptr_t) noexcept
{
    // The function is noexcept and called from the library, so an exception leaving OnLog would
    // end the program.
    try {
        auto* link = reinterpret_cast<TZEVVSSLink*>(callbackData);
        if (kind == 2 && link && link->OnLog)
            link->OnLog(link, text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text)) : QString(),
                        uint8_t(level));
    } catch (...) {
    }
    return 0;
}
