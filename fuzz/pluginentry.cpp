// The plug-in side of a command as a hostile host could send it: the first byte picks the
// command, the second the answer buffer's size, the rest is the options XML and the command's
// input XML (split at the first zero byte). Whatever arrives, the call answers one of the
// protocol's results, never writes past the size it was given, and frees its instance.
#include "fuzzcommon.h"
#include "zevcustompluginapplication.h"
#include "zevpluginentry.h"

#include <QByteArray>

using namespace zevpluginbinding;

namespace {

class TFuzzApplication : public TZEVCustomPluginApplication {
public:
    int32_t SaveConfig() override { return prSuccess; }
    int32_t PrepareBackup() override { return prSuccess; }
    int32_t PerformRestore() override { return prSuccess; }
    QString MapRestorePath(const QString& path) override
    {
        return MapToCustomRestoreRoot(path, CmdOptions()->CustomRestorePath);
    }
};

TZEVCustomPluginApplication* CreateFuzzApplication() { return new TFuzzApplication; }

int32_t Call(intptr_t command, intptr_t instance, const QByteArray* options, const QByteArray* input, char* out,
             intptr_t outSize, intptr_t* instanceOut)
{
    return zevpluginframework::ZEVPluginDispatch(1, CreateFuzzApplication, command, instance,
                                                 options ? intptr_t(options->constData()) : 0,
                                                 input ? intptr_t(input->constData()) : 0, intptr_t(out), outSize,
                                                 0, 0, 0, 0, intptr_t(instanceOut));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    if (size < 2)
        return 0;
    static const int commands[] = {2, 10, 11, 22, 31, 32, 33, 39, 50, 51, 61, 62, 7};
    const int command = commands[data[0] % (sizeof commands / sizeof commands[0])];
    static const intptr_t sizes[] = {0, 1, 16, 200, 100000};
    const intptr_t outSize = sizes[data[1] % 5];
    const QByteArray rest(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    const qsizetype split = rest.indexOf('\0');
    const QByteArray options = split < 0 ? rest : rest.left(split);
    const QByteArray input = split < 0 ? QByteArray() : rest.mid(split + 1).split('\0').first();

    intptr_t instance = 0;
    if (Call(pcCreate, 0, nullptr, nullptr, nullptr, 0, &instance) != prSuccess || instance == 0)
        std::abort();
    QByteArray buffer(outSize + 64, '\x5A');
    intptr_t scratch = 0;
    const int32_t result = Call(command, instance, &options, &input, buffer.data(), outSize, &scratch);
    switch (result) {
    case prSuccess:
    case prNothingDone:
    case prNotSupported:
    case prFailed:
    case prBufferTooSmall:
        break;
    default:
        std::abort();
    }
    for (qsizetype i = outSize; i < buffer.size(); ++i)
        if (buffer[i] != '\x5A')
            std::abort();
    if (command != pcFree && Call(pcFree, instance, nullptr, nullptr, nullptr, 0, &scratch) != prSuccess)
        std::abort();
    return 0;
}
