// Loads a plug-in in a process with only a QCoreApplication and prints the results of its
// commands, for the plug-in tests: by default 1, 10 and 2 ("1=<r> 10=<r> 2=<r>"); with "61 <path>"
// after the library 1, 61 for that path, 51, 62 and 2 ("1=<r> 61=<r> 51=<r> 62=<r> 2=<r>").
#include "zevpluginbinding.h"

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <dlfcn.h>
#include <string>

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
    // A panel address the plug-in must never use without a QApplication.
    alignas(16) static char fakePanel[4096] = {};
    const auto call = [&](int command, const char* options, const char* input) {
        return entry(command, instance, intptr_t(options), intptr_t(input), 0, 0, 0, 0, 0, intptr_t(fakePanel), 0,
                     0, 0, 0, intptr_t(&scratch), intptr_t(&scratch), intptr_t(&scratch));
    };
    const int32_t created = entry(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, intptr_t(&instance), intptr_t(&scratch),
                                  intptr_t(&scratch));
    if (argc >= 4 && std::string(argv[2]) == "61") {
        const std::string query = "<ZEVPluginPathQuery><Path1>" + QString::fromLocal8Bit(argv[3]).toHtmlEscaped().toStdString() +
                                  "</Path1><Path2></Path2></ZEVPluginPathQuery>";
        const char* size = "<ZEVPluginCmdOptions><DialogWidth>400</DialogWidth><DialogHeight>300</DialogHeight>"
                           "</ZEVPluginCmdOptions>";
        const int32_t opened = call(61, size, query.c_str());
        const int32_t moved = call(51, size, nullptr);
        const int32_t closed = call(62, nullptr, nullptr);
        const int32_t freed = call(2, nullptr, nullptr);
        std::printf("1=%d 61=%d 51=%d 62=%d 2=%d\n", created, opened, moved, closed, freed);
        return 0;
    }
    const char* input = "<ZEVAdvancedPluginItemData><PluginData>x</PluginData></ZEVAdvancedPluginItemData>";
    const int32_t shown = call(10, nullptr, input);
    const int32_t freed = call(2, nullptr, nullptr);
    std::printf("1=%d 10=%d 2=%d\n", created, shown, freed);
    return 0;
}
