// The entry point of a plug-in library: one dispatch routine both exports call with their level
// and the factory of the library's application object. A library exports its entry with
//
//     ZEV_PLUGIN_EXPORT_L1(CreateMyApplication)   // ExecCmd4L1
//     ZEV_PLUGIN_EXPORT_L2(CreateMyApplication)   // ExecCmd4L2
//
// where CreateMyApplication returns a new TZEVCustomPluginApplication subclass. The instance
// handed to the host is the object's address; an address the library did not hand out (or one
// already freed) is refused with prFailed. No exception and no Qt event crosses the boundary.
#pragma once
#include "profile/zevpluginbinding.h"

#include <QByteArray>

class TZEVCustomPluginApplication;

namespace zevpluginframework {

using TZEVPluginFactory = TZEVCustomPluginApplication* (*)();

int32_t ZEVPluginDispatch(int level, TZEVPluginFactory factory, intptr_t command, intptr_t instance,
                          intptr_t optionsXml, intptr_t inputXml, intptr_t outBuffer, intptr_t outBufferSize,
                          intptr_t callback, intptr_t callbackData, intptr_t hostAppHandle, intptr_t parentWnd,
                          intptr_t instanceOut);

// Copies an answer under the rule of commands 11 and 33: prSuccess when it fits with its zero
// byte, prBufferTooSmall (buffer untouched) otherwise, also for a missing buffer or size 0.
int32_t CopyAnswer(intptr_t outBuffer, intptr_t outBufferSize, const QByteArray& answer);

// True when a QApplication exists and the caller runs on its thread: only then may a command
// make or touch widgets.
bool OnGuiThread();

} // namespace zevpluginframework

#define ZEV_PLUGIN_EXPORT_LEVEL(exportName, level, factory)                                                     \
    extern "C" __attribute__((visibility("default"))) int32_t exportName(                                       \
        intptr_t command, intptr_t instance, intptr_t optionsXml, intptr_t inputXml, intptr_t outBuffer,        \
        intptr_t outBufferSize, intptr_t callback, intptr_t callbackData, intptr_t hostAppHandle,               \
        intptr_t parentWnd, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t instanceOut, intptr_t, intptr_t) \
    {                                                                                                           \
        return zevpluginframework::ZEVPluginDispatch(level, factory, command, instance, optionsXml, inputXml,   \
                                                     outBuffer, outBufferSize, callback, callbackData,          \
                                                     hostAppHandle, parentWnd, instanceOut);                    \
    }
#define ZEV_PLUGIN_EXPORT_L1(factory) ZEV_PLUGIN_EXPORT_LEVEL(ExecCmd4L1, 1, factory)
#define ZEV_PLUGIN_EXPORT_L2(factory) ZEV_PLUGIN_EXPORT_LEVEL(ExecCmd4L2, 2, factory)
