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
    while (i < n) {
        const bool boundary = i == 0 || !text.at(i - 1).isLetterOrNumber();
        const bool drive = boundary && i + 2 < n && text.at(i).unicode() < 128 && text.at(i).isLetter() &&
                           text.at(i + 1) == QLatin1Char(':') && text.at(i + 2) == QLatin1Char('\\');
        const bool unc = boundary && i + 2 < n && text.at(i) == QLatin1Char('\\') && text.at(i + 1) == QLatin1Char('\\') &&
                         text.at(i + 2) != QLatin1Char('\\');
        if (!drive && !unc) {
            out += text.at(i++);
            continue;
        }
        const QChar quote = i > 0 && (text.at(i - 1) == QLatin1Char('"') || text.at(i - 1) == QLatin1Char('\''))
                                ? text.at(i - 1)
                                : QChar();
        qsizetype end = i;
        while (end < n && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r') &&
               (quote.isNull() || text.at(end) != quote))
            ++end;
        out += ShownPath(text.mid(i, end - i));
        i = end;
    }
    return out;
}

} // namespace zevb::platform
