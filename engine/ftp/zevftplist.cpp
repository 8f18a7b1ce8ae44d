#include "ftp/zevftplist.h"

#include "platform/codepage.h"

#include <QList>
#include <algorithm>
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

// The entry of a Unix-form line whose name starts at nameStart (a link's target cut off).
bool TakeUnixEntry(const QByteArray& line, qsizetype nameStart, qint64 size, const QDateTime& when, TListLine& out)
{
    QByteArray name = line.mid(std::min(nameStart, line.size()));
    if (line[0] == 'l') {
        const qsizetype arrow = name.indexOf(" -> ");
        if (arrow > 0)
            name.truncate(arrow);
    }
    if (name.isEmpty())
        return false;
    out.Name = name;
    out.Kind = line[0] == 'd' ? 0 : 1;
    out.Size = size;
    out.Modified = when;
    return true;
}

bool ParseUnix(const QByteArray& line, TListLine& out, const QDateTime& now)
{
    if (!QByteArray("-dlbcps").contains(line[0]) || line.size() < 10)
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
        const QDate date(year, month, int(day));
        return TakeUnixEntry(line, t[m + 2].End + 1, size, date.isValid() ? QDateTime(date, time) : QDateTime(), out);
    }
    return false;
}

// "YYYY-MM-DD" (full) or "MM-DD" (this year's, as the short ISO style prints recent dates).
bool IsoDate(const QByteArray& text, const QDateTime& now, QDate& date)
{
    const QList<QByteArray> parts = text.split('-');
    qint64 y = 0, mo = 0, d = 0;
    if (parts.size() == 3 && parts[0].size() == 4 && parts[1].size() == 2 && parts[2].size() == 2
        && ToInt64(parts[0], y) && ToInt64(parts[1], mo) && ToInt64(parts[2], d)) {
        date = QDate(int(y), int(mo), int(d));
        return date.isValid();
    }
    if (parts.size() == 2 && parts[0].size() == 2 && parts[1].size() == 2 && ToInt64(parts[0], mo)
        && ToInt64(parts[1], d)) {
        int year = now.date().year();
        date = QDate(year, int(mo), int(d));
        if (date.isValid() && date > now.date().addDays(1))
            date = QDate(--year, int(mo), int(d));
        return date.isValid();
    }
    return false;
}

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.fraction".
bool IsoTime(const QByteArray& text, QTime& time)
{
    QByteArray t = text;
    int ms = 0;
    const qsizetype dot = t.indexOf('.');
    if (dot >= 0) {
        qint64 f = 0;
        const QByteArray fraction = t.mid(dot + 1);
        if (!ToInt64(fraction, f))
            return false;
        ms = fraction.left(3).leftJustified(3, '0').toInt();
        t.truncate(dot);
    }
    const QList<QByteArray> parts = t.split(':');
    qint64 h = 0, mi = 0, sec = 0;
    if (parts.size() < 2 || parts.size() > 3 || !ToInt64(parts[0], h) || !ToInt64(parts[1], mi)
        || (parts.size() == 3 && !ToInt64(parts[2], sec)) || h > 23 || mi > 59 || sec > 59
        || (dot >= 0 && parts.size() != 3))
        return false;
    time = QTime(int(h), int(mi), int(sec), ms);
    return time.isValid();
}

// "+0100" or "-0530": seconds east of UTC.
bool IsoZone(const QByteArray& text, int& offset)
{
    qint64 hhmm = 0;
    if (text.size() != 5 || (text[0] != '+' && text[0] != '-') || !ToInt64(text.mid(1), hhmm) || hhmm % 100 > 59)
        return false;
    offset = int(hhmm / 100 * 3600 + hhmm % 100 * 60) * (text[0] == '-' ? -1 : 1);
    return true;
}

// The Unix form with an ISO date in place of month, day and time or year.
bool ParseUnixIso(const QByteArray& line, TListLine& out, const QDateTime& now)
{
    const QList<TToken> t = Tokens(line, 10);
    auto tok = [&](int i) { return line.mid(t[i].Start, t[i].End - t[i].Start); };
    for (int m = 2; m + 1 < t.size(); ++m) {
        QDate date;
        qint64 size = 0;
        if (!ToInt64(tok(m - 1), size) || !IsoDate(tok(m), now, date))
            continue;
        QTime time(0, 0);
        int last = m;
        if (IsoTime(tok(m + 1), time))
            last = m + 1;
        else if (tok(m).size() != 10)
            continue; // a short date always has its time
        QDateTime when(date, time);
        int offset = 0;
        if (last > m && last + 1 < t.size() && IsoZone(tok(last + 1), offset)) {
            when = QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime();
            ++last;
        }
        qsizetype nameStart = t[last].End + 1;
        // A date printed alone keeps its time's column: one blank more.
        if (last == m && nameStart < line.size() && line[nameStart] == ' ')
            ++nameStart;
        return TakeUnixEntry(line, nameStart, size, when, out);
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

TLineRead ReadListLine(const QByteArray& rawLine, TListLine& out, const QDateTime& now)
{
    QByteArray line = rawLine;
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    if (line.trimmed().isEmpty())
        return TLineRead::NoEntry;
    qint64 blocks = 0;
    if (line.startsWith("total ") && ToInt64(line.mid(6).trimmed(), blocks))
        return TLineRead::NoEntry;
    bool parsed = false;
    if (line[0] >= '0' && line[0] <= '9')
        parsed = ParseDos(line, out);
    else if (QByteArray("-dlbcps").contains(line[0]) && line.size() >= 10)
        parsed = ParseUnix(line, out, now) || ParseUnixIso(line, out, now);
    if (!parsed)
        return TLineRead::Unknown;
    // A name with a line break or NUL can name nothing on the wire: no entry.
    return out.Name.contains('\r') || out.Name.contains('\0') ? TLineRead::NoEntry : TLineRead::Entry;
}

bool ParseListLine(const QByteArray& line, TListLine& out, const QDateTime& now)
{
    return ReadListLine(line, out, now) == TLineRead::Entry;
}

TLineRead ReadMachineListLine(const QByteArray& rawLine, TListLine& out)
{
    QByteArray line = rawLine;
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    if (line.trimmed().isEmpty())
        return TLineRead::NoEntry;
    // The facts hold no blank: the name is everything after the first one.
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0 || blank + 1 >= line.size())
        return TLineRead::Unknown;
    const QByteArray name = line.mid(blank + 1);
    QByteArray type = "file";
    qint64 size = 0;
    QDateTime modified;
    for (const QByteArray& fact : line.left(blank).split(';')) {
        if (fact.isEmpty())
            continue;
        const qsizetype eq = fact.indexOf('=');
        if (eq <= 0)
            return TLineRead::Unknown;
        const QByteArray key = fact.left(eq).toLower();
        const QByteArray value = fact.mid(eq + 1);
        if (key == "type") {
            type = value.toLower();
        } else if (key == "size" || key == "sizd") {
            if (!ToInt64(value, size))
                return TLineRead::Unknown;
        } else if (key == "modify") {
            QByteArray stamp = value;
            int ms = 0;
            const qsizetype dot = stamp.indexOf('.');
            if (dot >= 0) {
                ms = stamp.mid(dot + 1, 3).leftJustified(3, '0').toInt();
                stamp.truncate(dot);
            }
            qint64 digits = 0;
            if (stamp.size() != 14 || !ToInt64(stamp, digits))
                return TLineRead::Unknown;
            const QDate date(stamp.mid(0, 4).toInt(), stamp.mid(4, 2).toInt(), stamp.mid(6, 2).toInt());
            const QTime time(stamp.mid(8, 2).toInt(), stamp.mid(10, 2).toInt(), stamp.mid(12, 2).toInt(), ms);
            if (date.isValid() && time.isValid())
                modified = QDateTime(date, time, Qt::UTC).toLocalTime();
        }
    }
    if (type == "cdir" || type == "pdir")
        return TLineRead::NoEntry;
    if (name.contains('\r') || name.contains('\0'))
        return TLineRead::NoEntry;
    out.Name = name;
    out.Kind = type == "dir" ? 0 : 1;
    out.Size = out.Kind == 0 ? 0 : size;
    out.Modified = modified;
    return TLineRead::Entry;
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
