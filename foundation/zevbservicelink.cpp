/*
 * Turns messages into lines of text and back, and cuts a received byte stream into such lines. On
 * the way out a Build function joins the code and its fields, with free text quoted and cut by
 * WithText, and FrameMessageLine adds the line end. On the way in the caller feeds received bytes
 * to TZEVBLineReader::Append, calls NextLine until it returns false, and hands each line to
 * ParseMessageLine in a TZEVBParsedCommandLine. The functions keep no state of their own; what
 * spans calls sits in the reader, so each stream needs its own reader.
 */
#include "zevbservicelink.h"

#include <QStringList>
#include <limits>
#include <optional>

namespace {

bool IsSeparator(QChar c)
{
    // Character 0 is not a separator, so it stays part of a token.
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// Decimal text with an optional sign; nullopt when not a number or out of [lo, hi].
std::optional<qint64> DecimalValue(const QString& token, qint64 lo, qint64 hi)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == QLatin1Char('+') || token[i] == QLatin1Char('-'))) {
        negative = token[i] == QLatin1Char('-');
        ++i;
    }
    if (i == token.size())
        return std::nullopt;
    // Accumulate as a negative number so the lowest 64-bit value fits.
    qint64 value = 0;
    for (; i < token.size(); ++i) {
        const char16_t c = token[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before multiplying, so the product cannot overflow. With -922337203685477580 so
        // far, digit 8 gives that same bound and passes, ending at the lowest value; digit 9 gives
        // the bound -922337203685477579 and is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart in 64 bits, so 9223372036854775808 without
        // a minus sign is refused.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    if (value < lo || value > hi)
        return std::nullopt;
    return value;
}

qint64 NumberOr(const QString& token, qint64 fallback, qint64 lo, qint64 hi)
{
    return DecimalValue(token, lo, hi).value_or(fallback);
}

qint32 Int32Or(const QString& token, qint32 fallback)
{
    // The range check comes before the cast, so an oversized number gives the fallback and is not
    // truncated: 4294967297 does not become 1.
    return qint32(NumberOr(token, fallback, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

int Utf8Size(const QString& s)
{
    return int(s.toUtf8().size());
}

// text between double quotes: quotes doubled, CR and LF as blanks, cut (whole characters, never
// half a doubled quote) so the quoted form takes at most maxBytes UTF-8 bytes.
QString QuotedText(const QString& text, int maxBytes)
{
    QString out = QStringLiteral("\"");
    // The two enclosing quotes are counted from the start. With maxBytes 5 and the text a"b, the a
    // brings used to 3, the doubled quote to 5, and b no longer fits.
    int used = 2;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        int bytes;
        QString piece;
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            piece = text.mid(i, 2);
            bytes = 4;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            piece = QStringLiteral(" ");
            bytes = 1;
        } else if (c == QLatin1Char('"')) {
            piece = QStringLiteral("\"\"");
            bytes = 2;
        } else {
            // Half a surrogate pair has no UTF-8 form, so U+FFFD replaces it and counts as 3
            // bytes.
            piece = c.isSurrogate() ? QString(QChar::ReplacementCharacter) : QString(c);
            const char16_t u = piece[0].unicode();
            bytes = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
        // Stops at the first piece that does not fit instead of trying shorter ones after it, so
        // the result stays a prefix of the text.
        if (used + bytes > maxBytes)
            break;
        out += piece;
        used += bytes;
        // A surrogate pair used up two QChars. A doubled quote also has size 2 but came from one,
        // hence the second test.
        if (piece.size() == 2 && piece[0].isHighSurrogate())
            ++i;
    }
    out += QLatin1Char('"');
    return out;
}

// Keys and identifiers must be valid UTF-8: an invalid byte turns into the replacement character
// and would not come back the same after parsing.
QString Bare(const QByteArray& value)
{
    return QString::fromUtf8(value);
}

// Parts go out unquoted and uncut, so a part must hold no separator and must not be empty. The
// parser skips runs of blanks, and an empty profile key would let the job ID slide into its place.
QString Head(int code, std::initializer_list<QString> parts)
{
    QString line = QString::number(code);
    for (const QString& p : parts) {
        line += QLatin1Char(' ');
        line += p;
    }
    return line;
}

// prefix + blank + quoted text + suffix, the text cut to keep the line (and its CR) in the limit.
QString WithText(const QString& prefix, const QString& text, const QString& suffix = QString())
{
    // The two single bytes are the CR and the blank before the quote. For the prefix 1000 and no
    // suffix the budget is 16378, and 4 + 1 + 16378 plus the CR makes exactly 16384.
    const int budget = kMaxServiceLineBytes - 1 - Utf8Size(prefix) - 1 - Utf8Size(suffix);
    return prefix + QLatin1Char(' ') + QuotedText(text, budget) + suffix;
}

} // namespace

// Each round of the outer loop skips separators and then takes one token. A quote opens a quoted
// token only as its first character, so ab"c is one bare token, while "" gives an empty token that
// still holds its position.
QStringList SplitMessageLine(const QString& line)
{
    QStringList tokens;
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (true) {
        while (i < n && IsSeparator(line[i]))
            ++i;
        if (i >= n)
            break;
        QString token;
        if (line[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (line[i] == QLatin1Char('"')) {
                    // The doubled quote has to be looked for first; otherwise "a""b" would end
                    // after a and leave b as a second token.
                    if (i + 1 < n && line[i + 1] == QLatin1Char('"')) {
                        token += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i; // the closing quote
                    break;
                }
                token += line[i++];
            }
        } else {
            const qsizetype start = i;
            while (i < n && !IsSeparator(line[i]))
                ++i;
            token = line.mid(start, i - start);
        }
        tokens.append(token);
    }
    return tokens;
}

void ParseMessageLine(TZEVBParsedCommandLine& cmd)
{
    if (cmd.Line.isEmpty())
        return;
    // Starting from a fresh object clears what an earlier line left behind, so a reused cmd does
    // not mix the fields of two messages.
    TZEVBParsedCommandLine fresh;
    fresh.Line = cmd.Line;
    cmd = fresh;
    const QStringList t = SplitMessageLine(cmd.Line);
    auto token = [&t](int i) { return i < t.size() ? t[i] : QString(); };
    auto has = [&t](int i) { return i < t.size(); };
    if (t.isEmpty())
        return;
    // An unreadable code becomes 0, which matches no case of the switch; tokens 1 and 2 are still
    // stored as profile key and job ID.
    cmd.Code = Int32Or(t[0], 0);
    const int code = cmd.Code;

    if (code != smExitMode && code != smAbortJob && code != smServiceNotice && code != smStatusLine)
        cmd.ProfileKey = token(1).toUtf8();
    // The job ID is taken from token 2 if there is one, else from token 1: both "40 J" and "40 P
    // J" give J.
    if (code == smAbortJob)
        cmd.JobID = (has(2) ? token(2) : token(1)).toUtf8();
    else if (code != smProfileAdded && code != smRunSchedule && code != smProfileMoved)
        cmd.JobID = token(2).toUtf8();
    if (code == smRunSchedule)
        cmd.ScheduleID = token(2).toUtf8();
    if (code == smProfileAdded || code == smProfileMoved)
        cmd.ProfilePath = token(2);

    switch (code) {
    case smJobFinished:
        // An absent result leaves 0, but one that is present and unreadable gives 1, so garbage is
        // not taken for 0.
        if (has(3))
            cmd.JobResult = Int32Or(t[3], 1);
        break;
    case smJobCaption: cmd.MainCaption = token(3); break;
    case smJobSubCaption: cmd.SubCaption = token(3); break;
    case smJobCounters:
        if (has(3))
            cmd.FilesTotal = Int32Or(t[3], 0);
        // The byte count may use the full 64-bit range; the other counters are held to 32 bits and
        // give 0 outside it.
        if (has(4))
            cmd.BytesTotal = NumberOr(t[4], 0, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        if (has(5))
            cmd.TotalPercent = Int32Or(t[5], 0);
        if (has(6))
            cmd.FilePercent = Int32Or(t[6], 0);
        if (has(7))
            cmd.ElapsedSeconds = Int32Or(t[7], 0);
        break;
    case smJobCurrentFile: cmd.CurrentFile = token(3); break;
    case smJobLogLine:
        cmd.LogText = token(3);
        // The kind is token 4 even though BuildJobLogLine puts it right behind the closing quote.
        // A value outside 0 to 255 becomes 1 before the narrowing cast, and an absent one stays 0.
        if (has(4))
            cmd.LogKind = quint8(NumberOr(t[4], 1, 0, 255));
        break;
    case smExitMode:
        if (has(1))
            cmd.ExitMode = Int32Or(t[1], 0);
        break;
    case smServiceNotice:
    case smStatusLine: cmd.Text = token(1); break;
    default: break;
    }
}

QByteArray FrameMessageLine(const QString& line)
{
    // The line must hold no LF of its own, or the receiver would see two lines; QuotedText sees to
    // that for texts.
    return line.toUtf8() + QByteArrayLiteral("\r\n");
}

QString BuildRunProfileLine(const QByteArray& profileKey)
{
    return Head(smRunProfile, {Bare(profileKey)});
}

QString BuildProfileDeletedLine(const QByteArray& profileKey)
{
    return Head(smProfileDeleted, {Bare(profileKey)});
}

QString BuildProfileChangedLine(const QByteArray& profileKey)
{
    return Head(smProfileChanged, {Bare(profileKey)});
}

QString BuildProfileAddedLine(const QByteArray& profileKey, const QString& profilePath)
{
    return WithText(Head(smProfileAdded, {Bare(profileKey)}), profilePath);
}

QString BuildRunScheduleLine(const QByteArray& profileKey, const QByteArray& scheduleID)
{
    return Head(smRunSchedule, {Bare(profileKey), Bare(scheduleID)});
}

QString BuildProfileMovedLine(const QByteArray& oldProfileKey, const QString& newProfilePath)
{
    return WithText(Head(smProfileMoved, {Bare(oldProfileKey)}), newProfilePath);
}

QString BuildAbortJobLine(const QByteArray& jobID)
{
    // Writes the short form, with the job ID as token 1, which ParseMessageLine accepts when token
    // 2 is absent.
    return Head(smAbortJob, {Bare(jobID)});
}

QString BuildSettingsChangedLine()
{
    return Head(smSettingsChanged, {});
}

QString BuildStatusRequestLine()
{
    return Head(smStatusRequest, {});
}

QString BuildSubscribeLine()
{
    return Head(smSubscribe, {});
}

QString BuildJobStartedLine(const QByteArray& profileKey, const QByteArray& jobID)
{
    return Head(smJobStarted, {Bare(profileKey), Bare(jobID)});
}

QString BuildJobCaptionLine(const QByteArray& profileKey, const QByteArray& jobID, const QString& text)
{
    return WithText(Head(smJobCaption, {Bare(profileKey), Bare(jobID)}), text);
}

QString BuildJobSubCaptionLine(const QByteArray& profileKey, const QByteArray& jobID, const QString& text)
{
    return WithText(Head(smJobSubCaption, {Bare(profileKey), Bare(jobID)}), text);
}

QString BuildJobCountersLine(const QByteArray& profileKey, const QByteArray& jobID, qint64 filesTotal,
                             qint64 bytesTotal, qint32 totalPercent, qint32 filePercent, quint32 elapsedSeconds)
{
    // The order is fixed by ParseMessageLine, which reads these five numbers as tokens 3 to 7.
    return Head(smJobCounters, {Bare(profileKey), Bare(jobID), QString::number(filesTotal), QString::number(bytesTotal),
                                QString::number(totalPercent), QString::number(filePercent),
                                QString::number(elapsedSeconds)});
}

QString BuildJobCurrentFileLine(const QByteArray& profileKey, const QByteArray& jobID, const QString& item)
{
    return WithText(Head(smJobCurrentFile, {Bare(profileKey), Bare(jobID)}), item);
}

QString BuildJobLogLine(const QByteArray& profileKey, const QByteArray& jobID, const QString& text, int kind)
{
    // The kind follows the closing quote without a blank.
    return WithText(Head(smJobLogLine, {Bare(profileKey), Bare(jobID)}), text, QString::number(kind));
}

QString BuildJobFinishedLine(const QByteArray& profileKey, const QByteArray& jobID, qint32 result)
{
    return Head(smJobFinished, {Bare(profileKey), Bare(jobID), QString::number(result)});
}

QString BuildExitModeLine(qint32 exitMode)
{
    return Head(smExitMode, {QString::number(exitMode)});
}

QString BuildServiceNoticeLine(const QString& text)
{
    return WithText(Head(smServiceNotice, {}), text);
}

QString BuildStatusLine(const QString& text)
{
    return WithText(Head(smStatusLine, {}), text);
}

// ---- line reader -------------------------------------------------------------------------------

void TZEVBLineReader::Append(const QByteArray& bytes)
{
    FBuffer.append(bytes);
}

bool TZEVBLineReader::NextLine(QString& line)
{
    while (true) {
        // Resumes where the last search ended, so a long line arriving in small pieces is not
        // searched from its start each time.
        const qsizetype lf = FBuffer.indexOf('\n', FScanned);
        if (lf < 0) {
            FScanned = FBuffer.size();
            // An unfinished line already past the limit can only be dropped: keep none of it.
            if (FBuffer.size() > kMaxServiceLineBytes) {
                // FSkipping is still set when more of the same line arrives, so a line dropped in
                // several pieces counts once.
                if (!FSkipping)
                    ++FDropped;
                FSkipping = true;
                FBuffer.clear();
                FScanned = 0;
            }
            return false;
        }
        // An LF at index 16384 still passes, one at 16385 does not. While FSkipping is set the
        // buffer holds just the tail of a dropped line, so even a short piece must go.
        const bool tooLong = FSkipping || lf > kMaxServiceLineBytes;
        if (tooLong) {
            if (!FSkipping)
                ++FDropped;
            FSkipping = false;
            FBuffer.remove(0, lf + 1);
            FScanned = 0;
            continue;
        }
        qsizetype end = lf;
        if (end > 0 && FBuffer[end - 1] == '\r')
            --end;
        line = QString::fromUtf8(FBuffer.constData(), end);
        FBuffer.remove(0, lf + 1);
        // What moved to the front has not been searched yet, so the scan must start over at 0.
        FScanned = 0;
        return true;
    }
}
