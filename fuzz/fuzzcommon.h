// Shared helpers of the fuzz harnesses.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <cstddef>
#include <cstdint>

// The libraries expect a QCoreApplication; the replay program has one, the fuzzer makes one.
inline void zevbFuzzInit()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// The input read as UTF-8 text, the way files and peers hand text to the suite.
inline QString zevbFuzzText(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}
