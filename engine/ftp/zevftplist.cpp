#include "ftp/zevftplist.h"

#include "platform/codepage.h"

#include <QList>
#include <QStringDecoder>

TZEVFTPListItem* TZEVFTPList::Add()
{
    FItems.push_back(std::make_unique<TZEVFTPListItem>());
    return FItems.back().get();
}

void TZEVFTPList::Assign(const TZEVFTPList& source)
{
    if (&source == this)
        return;
    FItems.clear();
    for (const auto& item : source.FItems)
        FItems.push_back(std::make_unique<TZEVFTPListItem>(*item));
}

bool TZEVFTPList::Contains(const QString& name) const
{
    for (const auto& item : FItems)
        if (item->Name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

namespace zevftp {

namespace {

struct TToken {
    qsizetype Start;
    qsizetype End;
};

QList<TToken> Tokens(const QByteArray& line, int max)
{
    QList<TToken> out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && out.size() < max) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        const qsizetype s = i;
        while (i < n && line[i] != ' ' && line[i] != '\t')
            ++i;
        out.append({s, i});
    }
    return out;
}

bool ToInt64(const QByteArray& text, qint64& value)
{
    if (text.isEmpty() || text.size() > 19)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok;
}

int MonthOf(const QByteArray& text)
{
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray low = text.toLower();
    for (int m = 0; m < 12; ++m)
        if (low == names[m])
            return m + 1;
    return 0;
}

bool ParseUnix(const QByteArray& line, TListLine& out, const QDateTime& now)
{
    const char type = line[0];
    if (!QByteArray("-dlbcps").contains(type) || line.size() < 10)
        return false;
    const QList<TToken> t = Tokens(line, 9);
    auto tok = [&](int i) { return line.mid(t[i].Start, t[i].End - t[i].Start); };
    // Find the month: size before it, day and time-or-year after it, the name after those.
    for (int m = 2; m + 2 < t.size(); ++m) {
        const int month = MonthOf(tok(m));
        if (!month)
            continue;
        qint64 size = 0;
        qint64 day = 0;
        if (!ToInt64(tok(m - 1), size) || !ToInt64(tok(m + 1), day) || day < 1 || day > 31)
            continue;
        const QByteArray when = tok(m + 2);
        int year = 0;
        QTime time(0, 0);
        if (when.contains(':')) {
            const QList<QByteArray> hm = when.split(':');
            qint64 h = 0, mi = 0;
            if (hm.size() != 2 || !ToInt64(hm[0], h) || !ToInt64(hm[1], mi) || h > 23 || mi > 59)
                continue;
            time = QTime(int(h), int(mi));
            year = now.date().year();
            // A date without a year lies within the past year: a future date is last year's.
            const QDate guess(year, month, 1);
            if (guess.isValid() && QDate(year, month, std::min<int>(int(day), guess.daysInMonth())) > now.date().addDays(1))
                --year;
        } else {
            qint64 y = 0;
            if (!ToInt64(when, y) || y < 1900 || y > 9999)
                continue;
            year = int(y);
        }
        // The name is whatever follows the time or year after one separator.
        qsizetype nameStart = t[m + 2].End;
        if (nameStart < line.size())
            ++nameStart;
        QByteArray name = line.mid(nameStart);
        if (type == 'l') {
            const qsizetype arrow = name.indexOf(" -> ");
            if (arrow > 0)
                name.truncate(arrow);
        }
        if (name.isEmpty())
            return false;
        out.Name = name;
        out.Kind = type == 'd' ? 0 : 1;
        out.Size = size;
        const QDate date(year, month, int(day));
        out.Modified = date.isValid() ? QDateTime(date, time) : QDateTime();
        return true;
    }
    return false;
}

bool ParseDos(const QByteArray& line, TListLine& out)
{
    const QList<TToken> t = Tokens(line, 3);
    if (t.size() < 3)
        return false;
    auto tok = [&](int i) { return line.mid(t[i].Start, t[i].End - t[i].Start); };
    const QList<QByteArray> d = tok(0).split('-');
    qint64 mo = 0, dd = 0, yy = 0;
    if (d.size() != 3 || !ToInt64(d[0], mo) || !ToInt64(d[1], dd) || !ToInt64(d[2], yy))
        return false;
    if (d[2].size() == 2)
        yy += yy < 70 ? 2000 : 1900;
    else if (d[2].size() != 4)
        return false;
    QByteArray tm = tok(1).toUpper();
    int add = 0;
    bool twelve = false;
    if (tm.endsWith("AM") || tm.endsWith("PM")) {
        twelve = true;
        add = tm.endsWith("PM") ? 12 : 0;
        tm.chop(2);
    }
    const QList<QByteArray> hm = tm.split(':');
    qint64 h = 0, mi = 0;
    if (hm.size() != 2 || !ToInt64(hm[0], h) || !ToInt64(hm[1], mi) || mi > 59)
        return false;
    if (twelve) {
        if (h < 1 || h > 12)
            return false;
        h = h % 12 + add;
    } else if (h > 23) {
        return false;
    }
    // The size or <DIR>, then the name after the blanks that pad the column.
    qsizetype i = t[2].Start;
    qsizetype e = i;
    while (e < line.size() && line[e] != ' ' && line[e] != '\t')
        ++e;
    const QByteArray field = line.mid(i, e - i);
    qint64 size = 0;
    int kind = 1;
    if (field.toUpper() == "<DIR>")
        kind = 0;
    else if (!ToInt64(field, size))
        return false;
    while (e < line.size() && (line[e] == ' ' || line[e] == '\t'))
        ++e;
    const QByteArray name = line.mid(e);
    if (name.isEmpty())
        return false;
    out.Name = name;
    out.Kind = kind;
    out.Size = kind == 0 ? 0 : size;
    const QDate date{int(yy), int(mo), int(dd)};
    out.Modified = date.isValid() ? QDateTime(date, QTime(int(h), int(mi))) : QDateTime();
    return true;
}

} // namespace

bool ParseListLine(const QByteArray& rawLine, TListLine& out, const QDateTime& now)
{
    QByteArray line = rawLine;
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    if (line.isEmpty())
        return false;
    const bool parsed = line[0] >= '0' && line[0] <= '9' ? ParseDos(line, out) : ParseUnix(line, out, now);
    // A name with a line break or NUL can name nothing on the wire: no entry.
    return parsed && !out.Name.contains('\r') && !out.Name.contains('\0');
}

QString DecodeName(const QByteArray& wire)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(wire);
    if (decoder.hasError() || (text.isEmpty() && !wire.isEmpty()))
        return zevb::platform::FromAnsi(wire);
    return text;
}

QByteArray EncodeName(const QString& name)
{
    if (zevb::platform::IsAnsiRepresentable(name))
        return zevb::platform::ToAnsi(name);
    return name.toUtf8();
}

} // namespace zevftp
