// A plug-in library for the host's tests. Both entry points answer command 1 with an instance
// that tells them apart (level 1: 1001, level 2: 2002), command 2 with success, and command 11
// with an answer of ZEVB_TESTPLUGIN_ANSWER bytes (default 100000) through the binding's
// answer writer; anything else is not supported.
#include "zevpluginbinding.h"

#include <cstdlib>
#include <string>

using namespace zevpluginbinding;

namespace {
int32_t Run(intptr_t command, intptr_t instance, intptr_t outBuffer, intptr_t outSize, intptr_t instanceOut,
            intptr_t newInstance)
{
    switch (command) {
    case pcCreate:
        if (instanceOut == 0)
            return prFailed;
        *reinterpret_cast<intptr_t*>(instanceOut) = newInstance;
        return prSuccess;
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
ExecCmd4L1(intptr_t command, intptr_t instance, intptr_t, intptr_t, intptr_t outBuffer, intptr_t outSize, intptr_t,
           intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t instanceOut, intptr_t, intptr_t)
{
    return Run(command, instance, outBuffer, outSize, instanceOut, 1001);
}

extern "C" __attribute__((visibility("default"))) int32_t
ExecCmd4L2(intptr_t command, intptr_t instance, intptr_t, intptr_t, intptr_t outBuffer, intptr_t outSize, intptr_t,
           intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t instanceOut, intptr_t, intptr_t)
{
    return Run(command, instance, outBuffer, outSize, instanceOut, 2002);
}
