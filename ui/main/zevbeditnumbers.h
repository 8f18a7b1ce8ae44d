// Numbers typed into the edits of the options dialogs.
#pragma once
#include <QString>

// The whole text (blanks around it aside) as a decimal integer; fallback for anything else,
// also for a number that does not fit.
inline qint64 TextToInt64Def(const QString& text, qint64 fallback)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : fallback;
}

inline int TextToIntDef(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}
