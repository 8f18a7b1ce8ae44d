// Helpers of the shadow-copy tests: the library builds' folders and direct calls into a build.
#pragma once
#include "platform/paths.h"
#include "vsshelper/zevvssdefs.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace vsstest {

// The Windows-form folder holding a library build.
inline QString FolderOf(const char* libraryFile)
{
    return zevb::platform::WindowsPath(QFileInfo(QString::fromUtf8(libraryFile)).absolutePath());
}

inline QString Win(const QString& posixPath)
{
    return zevb::platform::WindowsPath(posixPath);
}

inline intptr_t Arg(const QString& text)
{
    return reinterpret_cast<intptr_t>(text.utf16());
}

// A build of the helper library opened by the test itself (the same instance a link in this
// process loads from that file).
class Library {
public:
    explicit Library(const char* file)
        : FHandle(::dlopen(file, RTLD_NOW | RTLD_LOCAL))
    {
        EXPECT_NE(FHandle, nullptr) << ::dlerror();
    }
    ~Library()
    {
        if (FHandle)
            ::dlclose(FHandle);
    }
    template <typename F>
    F Get(const char* name) const
    {
        void* entry = FHandle ? ::dlsym(FHandle, name) : nullptr;
        EXPECT_NE(entry, nullptr) << name;
        return reinterpret_cast<F>(entry);
    }
    int32_t Exec(int32_t cmd, const QString& path, intptr_t arg2, int32_t capacity, intptr_t* context,
                 TZEVVSSCallbackProc callback = nullptr, intptr_t callbackData = 0) const
    {
        return Get<TZEVVSSExecCommandProc>("ExecCommand")(cmd, Arg(path), arg2, capacity,
                                                          reinterpret_cast<intptr_t>(callback), callbackData,
                                                          reinterpret_cast<intptr_t>(context));
    }

private:
    void* FHandle;
};

} // namespace vsstest
