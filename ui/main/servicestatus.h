// The backup service's state as the main program sees it.
#pragma once
#include "foundation/zevmstask.h"

#include <QString>

// NotInstalled only when the service manager said so; Unknown when it did not answer, and
// nothing acts on an unknown state.
enum class TServiceState { Unknown, NotInstalled, Running, Stopped };

struct TServiceStatus {
    TServiceState State = TServiceState::Unknown;
    TZEVServiceState Unit = TZEVServiceState::Unknown; // the manager's own answer
    QString Message;                                   // why unknown
    bool Known() const { return State != TServiceState::Unknown; }
};

// Running: start pending or running; Stopped: stopped or stop pending.
TServiceStatus ServiceStatusOf(const TZEVServiceAnswer& answer);
// "The service manager did not answer: <why>." for an unknown state; empty otherwise.
QString ServiceUnknownText(const TServiceStatus& status);
