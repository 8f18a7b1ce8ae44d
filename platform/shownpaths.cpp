#include "shownpaths.h"

#include "paths.h"

namespace zevb::platform {

QString ShownPath(const QString& path)
{
    // UNC and long-path forms start with two backslashes; NativePath drops the long-path prefix.
    if (!path.startsWith(QLatin1String("\\\\")) &&
        !(HasDrivePrefix(path) && path.size() > 2 && path.at(2) == QLatin1Char('\\')))
        return path;
    const QString native = NativePath(path);
    return native.isEmpty() ? path : native;
}

QString ShownText(const QString& text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    // A drive ("C:\") or UNC prefix at k that follows no letter or digit.
    const auto pathStarts = [&](qsizetype k) {
        if (k > 0 && text.at(k - 1).isLetterOrNumber())
            return false;
        const bool drive = k + 2 < n && text.at(k).unicode() < 128 && text.at(k).isLetter() &&
                           text.at(k + 1) == QLatin1Char(':') && text.at(k + 2) == QLatin1Char('\\');
        const bool unc = k + 2 < n && text.at(k) == QLatin1Char('\\') && text.at(k + 1) == QLatin1Char('\\') &&
                         text.at(k + 2) != QLatin1Char('\\');
        return drive || unc;
    };
    while (i < n) {
        if (!pathStarts(i)) {
            out += text.at(i++);
            continue;
        }
        const QChar quote = i > 0 && (text.at(i - 1) == QLatin1Char('"') || text.at(i - 1) == QLatin1Char('\''))
                                ? text.at(i - 1)
                                : QChar();
        qsizetype end = i;
        // A second path after a blank starts anew ("Profile refused: C:\p\a.xml: C:\p: ...").
        while (end < n && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r') &&
               (quote.isNull() || text.at(end) != quote) && !(end > i && text.at(end - 1).isSpace() && pathStarts(end)))
            ++end;
        out += ShownPath(text.mid(i, end - i));
        i = end;
    }
    return out;
}

} // namespace zevb::platform
