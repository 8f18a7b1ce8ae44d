/*
 * Turns paths and the texts around them into what a person reads. ShownText finds each
 * Windows-form path in a text and hands it to ShownPath, which gives the mapped path or, where
 * there is no mapping, its input. ShownAs swaps one folder prefix for another in both spellings,
 * and ShownRawPath makes text of raw bytes with the help of Utf8CharAt. The functions keep no
 * state of their own here.
 */
#include "shownpaths.h"

#include "paths.h"

namespace zevb::platform {

// A drive counts only with its backslash, so "C:" and "C:/x" come back unchanged.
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
        // Keeps the end of a longer word from passing for a drive: in "abc:\x" the "c" follows a
        // letter.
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
        // A null quote means the path was not quoted; it then runs on through blanks, since names
        // may hold them.
        const QChar quote = i > 0 && (text.at(i - 1) == QLatin1Char('"') || text.at(i - 1) == QLatin1Char('\''))
                                ? text.at(i - 1)
                                : QChar();
        // The character at i passes the tests below, so the run is never empty and the outer loop
        // moves on.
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

namespace {

QString WithoutTrailingSeparator(QString path)
{
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

// Each `from` in out that no further digit follows, as `to`.
void ReplaceFolder(QString& out, const QString& from, const QString& to)
{
    // An empty `from` would match at every position; an empty `to`, as for a path with no POSIX
    // form, would delete the folder from the text.
    if (from.isEmpty() || to.isEmpty())
        return;
    for (qsizetype at = out.indexOf(from); at >= 0; at = out.indexOf(from, at)) {
        const qsizetype end = at + from.size();
        // With "/proc/self/fd/1" as `from`, "/proc/self/fd/12" is left alone.
        if (end < out.size() && out.at(end).isDigit()) {
            at = end;
            continue;
        }
        out.replace(at, from.size(), to);
        // The search goes on after the inserted text, so a `to` that contains `from` is not
        // replaced again.
        at += to.size();
    }
}

} // namespace

QString ShownAs(const QString& text, const QString& held, const QString& named)
{
    // Without their trailing separators, the one that follows the folder in the text is kept:
    // "/proc/self/fd/7/a" with "/home/u/" as `named` gives "/home/u/a".
    const QString from = WithoutTrailingSeparator(held), to = WithoutTrailingSeparator(named);
    if (from.isEmpty() || to.isEmpty())
        return text;
    const bool fromPosix = from.startsWith(QLatin1Char('/')), toPosix = to.startsWith(QLatin1Char('/'));
    QString out = text;
    ReplaceFolder(out, fromPosix ? WindowsPath(from) : from, toPosix ? WindowsPath(to) : to);
    ReplaceFolder(out, fromPosix ? from : NativePath(from), toPosix ? to : NativePath(to));
    return out;
}

namespace {

// The length of the well-formed UTF-8 character at bytes[i], or 0.
qsizetype Utf8CharAt(const QByteArray& bytes, qsizetype i)
{
    // Reading past the end gives 0, which is no continuation byte, so a character cut off at the
    // end counts as malformed.
    const auto at = [&](qsizetype k) { return k < bytes.size() ? uchar(bytes.at(k)) : 0u; };
    const uint b = at(i);
    if (b < 0x80)
        return 1;
    const auto tail = [&](qsizetype k) { return (at(k) & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF)
        return tail(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const uint c = at(i + 1);
        if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c >= 0xA0)) // overlong, surrogate
            return 0;
        return tail(i + 1) && tail(i + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const uint c = at(i + 1);
        if ((b == 0xF0 && c < 0x90) || (b == 0xF4 && c >= 0x90)) // overlong, beyond U+10FFFF
            return 0;
        return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    // Stray continuation bytes (80 to BF) and the lead bytes C0, C1 and F5 to FF, which UTF-8
    // never uses, end here.
    return 0;
}

} // namespace

QString ShownRawPath(const QByteArray& posixPath)
{
    // A pass of its own, because a "%" ahead of the first bad byte must be escaped too: "50%"
    // stays as it is, while "50%" followed by byte FF becomes "50%25%FF".
    bool encoded = false;
    for (qsizetype i = 0; i < posixPath.size() && !encoded;) {
        const qsizetype n = Utf8CharAt(posixPath, i);
        encoded = n == 0;
        i += qMax<qsizetype>(n, 1);
    }
    QByteArray out;
    out.reserve(posixPath.size() + 16);
    for (qsizetype i = 0; i < posixPath.size();) {
        const qsizetype n = Utf8CharAt(posixPath, i);
        const char c = posixPath.at(i);
        if (n == 0 || (encoded && c == '%'))
            out += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += posixPath.mid(i, n);
        i += qMax<qsizetype>(n, 1);
    }
    // Each malformed byte is ASCII by now, so this conversion loses nothing.
    return QString::fromUtf8(out);
}

} // namespace zevb::platform
