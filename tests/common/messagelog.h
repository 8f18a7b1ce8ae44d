// Collects the texts of the message boxes shown while it lives (a headless box answers them).
#pragma once
#include "zevcommon.h"

#include <QStringList>
#include <memory>

struct MessageLog {
    QStringList Texts;
    MessageLog()
    {
        auto box = std::make_shared<TZEVHeadlessMessageBox>();
        box->SetSink([this](const QString&, const QString& text, int, int) { Texts << text; });
        SetMessageBoxHandler(box);
    }
    ~MessageLog() { SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>()); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;
};
