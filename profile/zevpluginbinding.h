// The binary interface between the host and a plug-in library: the two entry points, the host
// callback, the command numbers, result codes and callback kinds. Plain C++, no Qt: plug-in
// libraries include it as it stands.
//
// A plug-in library exports ExecCmd4L1 (level-1 plug-ins and every viewer) and/or ExecCmd4L2
// (level-2 plug-ins), both of type TZEVPluginEntryPoint, with C linkage and the default calling
// convention. Every argument is pointer-sized; pointers travel as intptr_t. No exception may
// cross the boundary in either direction.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

// Arguments, in order:
//   1 Command        command number (TZEVPluginCommand)
//   2 Instance       opaque value command 1 returned; 0 with command 1
//   3 OptionsXml     const char*, zero-terminated XML of a ZEVPluginCmdOptions, or 0
//   4 InputXml       const char*, zero-terminated XML of the command's input record, or 0
//   5 OutBuffer      char*, receives a zero-terminated XML answer, or 0
//   6 OutBufferSize  bytes of OutBuffer (ZEVPluginOutBufferSize at first; after result 7 the
//                    host asks again with larger buffers up to ZEVPluginMaxAnswerSize), else 0
//   7 Callback       TZEVPluginCallback, or 0; read with command 1 only
//   8 CallbackData   opaque value handed back as argument 3 of every callback; command 1 only
//   9 HostAppHandle  host application window (the main window's QWidget*), or 0
//  10 ParentWnd      host panel for embedded pages and viewers (commands 10, 11, 61): a QWidget*
//                    of the host's process; the plug-in builds its page or viewer as child
//                    widgets of it (no native window embedding), else 0
//  11-14             reserved, always 0
//  15 InstanceOut    intptr_t*: command 1 stores the new instance there; else a scratch variable
//  16-17             intptr_t*: scratch variables, never read
typedef int32_t (*TZEVPluginEntryPoint)(intptr_t Command, intptr_t Instance, intptr_t OptionsXml,
                                        intptr_t InputXml, intptr_t OutBuffer, intptr_t OutBufferSize,
                                        intptr_t Callback, intptr_t CallbackData, intptr_t HostAppHandle,
                                        intptr_t ParentWnd, intptr_t Reserved11, intptr_t Reserved12,
                                        intptr_t Reserved13, intptr_t Reserved14, intptr_t InstanceOut,
                                        intptr_t Scratch16, intptr_t Scratch17);

// The host callback. Arguments, in order:
//   1 Kind           TZEVPluginCallbackKind
//   2                always 0
//   3 CallbackData   the value given with command 1; with 0 the host does nothing and answers 0
//   4 Number         kind 2: percent of the current step
//   5 PluginData     the plug-in's own value, not read by the host
//   6 Text           const char16_t*, zero-terminated UTF-16 (kinds 1, 3, 4, 5), or 0
//   7 Level          kind 1: 0 information, 1 warning, 2 error (low byte read)
//   8 Flag           kind 1: style byte handed on with the line (low byte read)
//   9-13             always 0
//  14-16             intptr_t*: scratch variables
// Answers 1 when the plug-in should stop its command (the job has stopped), else 0; kind 5 (a
// yes/no question to the user) answers 0 only for yes.
typedef int32_t (*TZEVPluginCallback)(intptr_t Kind, intptr_t Zero2, intptr_t CallbackData, intptr_t Number,
                                      intptr_t PluginData, intptr_t Text, intptr_t Level, intptr_t Flag,
                                      intptr_t Zero9, intptr_t Zero10, intptr_t Zero11, intptr_t Zero12,
                                      intptr_t Zero13, intptr_t Scratch14, intptr_t Scratch15,
                                      intptr_t Scratch16);

} // extern "C"

namespace zevpluginbinding {

inline constexpr const char* ExportLevel1 = "ExecCmd4L1";
inline constexpr const char* ExportLevel2 = "ExecCmd4L2";

// Size of the answer buffer the host passes first, and the largest it passes when an answer
// does not fit (result 7): it doubles the buffer up to that size and asks again.
inline constexpr intptr_t ZEVPluginOutBufferSize = 100000;
inline constexpr intptr_t ZEVPluginMaxAnswerSize = 16 * 1024 * 1024;

enum TZEVPluginCommand : int32_t {
    pcCreate = 1,          // new instance into InstanceOut
    pcFree = 2,            // hide and free the instance's windows and the instance
    pcShowPage = 10,       // embed the item page in ParentWnd; input item data
    pcSavePage = 11,       // item data into OutBuffer
    pcBackup = 22,         // files into TargetPath, exchange list into ExchFileListPath
    pcRestorePrepare = 31, // restore options; input item data
    pcRestore = 32,        // restore from the folder in Path1 of a path query
    pcMapRestorePath = 33, // path query answered with Path2 in OutBuffer
    pcJobEnd = 39,         // never sent by the host
    pcMovePageL2 = 50,     // never sent by the host
    pcMovePage = 51,       // move and size the embedded window
    pcOpenViewer = 61,     // show the file of Path1 inside ParentWnd
    pcCloseViewer = 62,    // release the viewer (before command 2)
};

enum TZEVPluginResult : int32_t {
    prSuccess = 0,
    prNotHandled = 1,        // a viewer that does not show that file
    prNothingDone = 2,       // Path1 was empty (commands 32, 33, 61)
    prNotSupported = 5,
    prFailed = 6,            // no instance, or a failure inside the plug-in
    prBufferTooSmall = 7,    // the answer did not fit OutBuffer; nothing written
    prAppNotInstalled = 12,  // command 10
    prSystemNotSupported = 13, // command 10
};

enum TZEVPluginCallbackKind : int32_t {
    pckLogLine = 1,
    pckProgress = 2,
    pckCurrentItem = 3,
    pckCurrentItem2 = 4,
    pckConfirm = 5,
};

enum TZEVPluginLogLevel : int32_t { pllInformation = 0, pllWarning = 1, pllError = 2 };

// Writes a zero-terminated answer into OutBuffer when it fits (length below the size):
// prSuccess; prBufferTooSmall with the buffer untouched otherwise, and prFailed without a buffer.
inline int32_t ZEVPluginWriteAnswer(intptr_t outBuffer, intptr_t outBufferSize, const char* text, size_t length)
{
    if (outBuffer == 0 || outBufferSize <= 0)
        return prFailed;
    if (length >= size_t(outBufferSize))
        return prBufferTooSmall;
    char* out = reinterpret_cast<char*>(outBuffer);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return prSuccess;
}

} // namespace zevpluginbinding
