// Line ends of mail texts.
#pragma once

#include <QtGlobal>

// The lines of a text, ended by CR LF, LF or CR (and the last one by nothing), each written
// back with CR LF. For byte arrays and strings alike.
template <class Text>
Text JoinLinesCrLf(const Text& text)
{
    Text out;
    out.reserve(text.size() + text.size() / 32 + 2);
    const auto* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        while (j < n && p[j] != u'\r' && p[j] != u'\n')
            ++j;
        out.append(p + i, j - i);
        out.append(Text("\r\n"));
        if (j < n && p[j] == u'\r' && j + 1 < n && p[j + 1] == u'\n')
            ++j;
        i = j + 1;
    }
    return out;
}
