// The phases of the component's progress events and the answers to a file failure, apart from
// the component so that its event handlers can be declared without it.
#pragma once
#include "zadirarray.h"

enum TZAProgressPhase { ppStart, ppProcess, ppEnd };
enum TZAAction { fxaRetry, fxaIgnore, fxaAbort };
