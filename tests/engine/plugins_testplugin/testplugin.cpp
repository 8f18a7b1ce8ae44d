// A plug-in library for the host's tests. Both entry points answer command 1 with an instance
// that tells them apart (level 1: 1001, level 2: 2002), command 2 with success, and command 11
// with an answer of ZEVB_TESTPLUGIN_ANSWER bytes (default 100000) through the binding's
// answer writer. Command 22 calls back once of each kind (log line, progress, both current-item
// kinds, an unknown kind) and answers 100 + the number of callbacks that asked it to stop.
// Anything else is not supported.
#include "zevpluginbinding.h"

#include <cstdlib>
#include <string>

using namespace zevpluginbinding;

namespace {
TZEVPluginCallback gCallback = nullptr;
intptr_t gCallbackData = 0;

int32_t Call(intptr_t kind, intptr_t number, const char16_t* text, intptr_t level, intptr_t flag)
{
    intptr_t scratch = 0;
    return gCallback(kind, 0, gCallbackData, number, 77, intptr_t(text), level, flag, 0, 0, 0, 0, 0,
                     intptr_t(&scratch), intptr_t(&scratch), intptr_t(&scratch));
}

int32_t Run(intptr_t command, intptr_t instance, intptr_t outBuffer, intptr_t outSize, intptr_t callback,
            intptr_t callbackData, intptr_t instanceOut, intptr_t newInstance)
{
    switch (command) {
    case pcCreate:
        if (instanceOut == 0)
            return prFailed;
        gCallback = reinterpret_cast<TZEVPluginCallback>(callback);
        gCallbackData = callbackData;
        *reinterpret_cast<intptr_t*>(instanceOut) = newInstance;
        return prSuccess;
    case pcBackup: {
        if (!gCallback)
            return prFailed;
        int32_t stops = 0;
        stops += Call(pckLogLine, 0, u"Dumping \u00e4 mailbox", pllError, 0x105) == 1;
        stops += Call(pckProgress, 50, nullptr, 0, 0) == 1;
        stops += Call(pckCurrentItem, 0, u"inbox", 0, 0) == 1;
        stops += Call(pckCurrentItem2, 0, u"sent", 0, 0) == 1;
        stops += Call(9, 0, u"unknown", 0, 0) == 1;
        return 100 + stops;
    }
    case pcFree:
        return instance == newInstance ? prSuccess : prFailed;
    case pcSavePage: {
        const char* size = std::getenv("ZEVB_TESTPLUGIN_ANSWER");
        const std::string answer(size ? std::strtoul(size, nullptr, 10) : 100000, 'x');
        return ZEVPluginWriteAnswer(outBuffer, outSize, answer.data(), answer.size());
    }
    default:
        return prNotSupported;
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) int32_t
ExecCmd4L1(intptr_t command, intptr_t instance, intptr_t, intptr_t, intptr_t outBuffer, intptr_t outSize,
           intptr_t callback, intptr_t callbackData, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
           intptr_t instanceOut, intptr_t, intptr_t)
{
    return Run(command, instance, outBuffer, outSize, callback, callbackData, instanceOut, 1001);
}

extern "C" __attribute__((visibility("default"))) int32_t
ExecCmd4L2(intptr_t command, intptr_t instance, intptr_t, intptr_t, intptr_t outBuffer, intptr_t outSize,
           intptr_t callback, intptr_t callbackData, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
           intptr_t instanceOut, intptr_t, intptr_t)
{
    return Run(command, instance, outBuffer, outSize, callback, callbackData, instanceOut, 2002);
}
