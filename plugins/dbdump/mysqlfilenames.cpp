#include "mysqlfilenames.h"

#include <QCryptographicHash>

namespace mysqlfilenames {

namespace {

// Bytes of a file name the system accepts, less room for ".sql".
constexpr int kMaxNameBytes = 255 - 4;

bool PlainCharacter(QChar c, bool first)
{
    const ushort u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    switch (u) {
    case '_': case '-': case '$': case '#': case '+': case ',': case '=': case '(': case ')':
    case '[': case ']': case '{': case '}': case '!': case '~': case '&': case '\'': case '%': case ';':
        return true;
    case '.':
    case ' ':
        return !first; // no hidden files, no "." or "..", no name starting with a blank
    default:
        return false;
    }
}

} // namespace

QString EncodeName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (PlainCharacter(c, i == 0))
            out += c;
        else
            out += QLatin1Char('@') + QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    // A trailing blank or dot is lost on some file systems.
    if (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('.'))) {
        const QChar last = out.back();
        out.chop(1);
        out += QLatin1Char('@') + QStringLiteral("%1").arg(last.unicode(), 4, 16, QLatin1Char('0'));
    }
    if (out.isEmpty())
        return QStringLiteral("@"); // no other name encodes to a lone "@"
    if (out.size() > kMaxNameBytes) {
        const QByteArray digest =
            QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
        QString start = out.left(kMaxNameBytes - 2 - digest.size());
        // An "@xxxx" cut in the middle would read as another name's characters.
        const int at = start.lastIndexOf(QLatin1Char('@'));
        if (at >= 0 && start.size() - at < 5)
            start.truncate(at);
        out = start + QStringLiteral("@h") + QString::fromLatin1(digest);
    }
    return out;
}

QString TableFileName(const QString& table) { return EncodeName(table) + QStringLiteral(".sql"); }

bool IsSafeFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || u == '/' || u == '\\' || u == ':')
            return false;
    }
    return true;
}

} // namespace mysqlfilenames
