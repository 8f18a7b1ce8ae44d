// The helper library's exported interface: commands, the entry and the log callback. Every
// argument that carries a pointer is pointer-sized; texts are zero-terminated UTF-16.
#pragma once
#include <cstdint>

#define ZEVVSS_EXPORT extern "C" __attribute__((visibility("default")))

enum TZEVVSSCommand : int32_t {
    vcCopyFile = 1, // Path's file out of a snapshot of its volume into the target Arg2
    vcMapPath = 2,  // Path's shadow path into the caller's buffer Arg2 of Capacity characters
    vcRelease = 3,  // frees the client held in *PContext
};

// Results of ExecCommand and last errors of a client.
enum : int32_t {
    VSS_RESULT_OK = 0,
    VSS_RESULT_NO_SHADOW_PATH = 2, // vcCopyFile: no shadow path, or the copy failed
    VSS_RESULT_EXCEPTION = 6,
    VSS_ERROR_INITIALIZED = 95,    // a client's last error once initialised
    VSS_ERROR_NO_PROVIDER = 96,    // no snapshot provider could be made
    VSS_ERROR_NO_SNAPSHOT = 98,    // the provider can make no snapshots at all
};

// Log lines reach the caller as (2, 0, CallbackData, 100, 50, Text, Level, 0, 0, 0); the result
// is not used.
using TZEVVSSCallbackProc = int32_t (*)(intptr_t kind, intptr_t, intptr_t callbackData, intptr_t, intptr_t,
                                        intptr_t text, intptr_t level, intptr_t, intptr_t, intptr_t);

// ExecCommand(Cmd, Path, Arg2, Capacity, Callback, CallbackData, PContext). PContext is the
// address of the caller's pointer-sized client handle (0 = none). Capacity bounds the buffer of
// vcMapPath in UTF-16 characters, the terminating zero included.
using TZEVVSSExecCommandProc = int32_t (*)(int32_t cmd, intptr_t path, intptr_t arg2, int32_t capacity,
                                           intptr_t callback, intptr_t callbackData, intptr_t pContext);
