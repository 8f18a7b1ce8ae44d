/*
 * Turns characters that do not show, or that change how a text is drawn, into readable code
 * points; both public functions rest on FirstHiddenChar and so agree on which texts change.
 */
#include "zevvisibletext.h"

namespace {

// Control characters, line and paragraph separators, bidirectional format characters.
bool IsHiddenChar(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F
           || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

qsizetype FirstHiddenChar(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (IsHiddenChar(text.at(i).unicode()))
            return i;
    return -1;
}

} // namespace

bool HasHiddenChars(const QString& text)
{
    return FirstHiddenChar(text) >= 0;
}

QString VisibleText(const QString& text)
{
    qsizetype i = FirstHiddenChar(text);
    if (i < 0)
        return text;
    QString out = text.left(i);
    out.reserve(text.size() + 16);
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A line feed becomes <U+000A>. toUpper touches only the hex digits, the rest being upper
        // case already.
        if (IsHiddenChar(c))
            out += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += text.at(i);
    }
    return out;
}
