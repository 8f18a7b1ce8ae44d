// Loads a plug-in in a process with only a QCoreApplication and prints the results of commands 1
// and 10 ("1=<r> 10=<r>"); for the framework's tests.
#include "zevpluginbinding.h"

#include <QCoreApplication>
#include <cstdio>
#include <dlfcn.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto entry = handle ? reinterpret_cast<TZEVPluginEntryPoint>(dlsym(handle, "ExecCmd4L1")) : nullptr;
    if (!entry)
        return 3;
    intptr_t instance = 0, scratch = 0;
    const int32_t created = entry(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&instance), intptr_t(&scratch),
                                  intptr_t(&scratch));
    // A panel address the plug-in must never use without a QApplication.
    alignas(16) static char fakePanel[4096] = {};
    const char* input = "<ZEVAdvancedPluginItemData><PluginData>x</PluginData></ZEVAdvancedPluginItemData>";
    const int32_t shown = entry(10, instance, 0, intptr_t(input), 0, 0, 0, 0, 0, intptr_t(fakePanel), 0, 0, 0, 0,
                                intptr_t(&scratch), intptr_t(&scratch), intptr_t(&scratch));
    const int32_t freed = entry(2, instance, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&scratch),
                                intptr_t(&scratch), intptr_t(&scratch));
    std::printf("1=%d 10=%d 2=%d\n", created, shown, freed);
    return 0;
}
