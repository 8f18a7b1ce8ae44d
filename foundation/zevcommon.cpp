/*
 * Holds the shared helpers for translated texts, message boxes, error codes, display formatting,
 * text handling, identifiers and checksums. Except for the message box they keep no state of their
 * own, so a call depends on its arguments, the locale, the clock, the random generator or the file
 * it reads. A message goes from ShowMessageBox, which adds a translated caption, to the installed
 * handler, and the lock guards only the handler pointer. Error numbers travel as one int: small
 * codes have their own texts, and Windows errors are packed behind the digits 999 and unpacked
 * again for display.
 */
#include "zevcommon.h"

#include "codepage.h"
#include "dostime.h"
#include "paths.h"
#include "shownpaths.h"
#include "winerror.h"
#include "zevcipher.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTranslator>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cmath>
#include <zlib.h>

// ---- translation ----------------------------------------------------------------------------

QString ZEVTranslate(const char* text, const QTranslator* translator)
{
    if (translator) {
        // An empty result means that this translator has no entry, so the lookup falls back to the
        // application's translators, which give the source text itself when they have none either.
        const QString t = translator->translate("zevb", text);
        if (!t.isEmpty())
            return t;
    }
    return QCoreApplication::translate("zevb", text);
}

// ---- the message box ------------------------------------------------------------------------

int TZEVHeadlessMessageBox::DefaultAnswer(int buttons)
{
    // The order of the tests decides mixed sets. Yes with Cancel (1+8) gives Cancel, Yes with No
    // (1+2) gives No, and OK with No (4+2) gives OK because only Cancel blocks the first test.
    if ((buttons & mbOK) && !(buttons & mbCancel))
        return mrOk;
    if (buttons & mbCancel)
        return mrCancel;
    if (buttons & mbNo)
        return mrNo;
    return (buttons & mbYes) ? mrYes : mrOk;
}

int TZEVHeadlessMessageBox::Show(const QString& caption, const QString& text, int kind, int buttons)
{
    // The sink runs before the answer is chosen, so a sink that queues an answer decides this very
    // call.
    if (FSink)
        FSink(caption, text, kind, buttons);
    return FAnswers.isEmpty() ? DefaultAnswer(buttons) : FAnswers.takeFirst();
}

namespace {
QMutex gBoxLock;
std::shared_ptr<IZEVMessageBox>& BoxHandler()
{
    // Built on first use, so the box can be asked for during static initialization in any order.
    static std::shared_ptr<IZEVMessageBox> handler = std::make_shared<TZEVHeadlessMessageBox>();
    return handler;
}
} // namespace

void SetMessageBoxHandler(std::shared_ptr<IZEVMessageBox> handler)
{
    QMutexLocker lock(&gBoxLock);
    // A null handler puts the headless box back, so the pointer is never null and ShowMessageBox
    // can call through it without a check.
    BoxHandler() = handler ? std::move(handler) : std::make_shared<TZEVHeadlessMessageBox>();
}

std::shared_ptr<IZEVMessageBox> MessageBoxHandler()
{
    // The caller gets its own shared reference and the lock ends here. A box stays alive while it
    // is shown even if another is installed meanwhile, and a long dialog does not hold the lock.
    QMutexLocker lock(&gBoxLock);
    return BoxHandler();
}

int ShowMessageBox(const QString& text, int kind, int buttons)
{
    // The order must match the values mtWarning to mtConfirmation (0 to 3), since kind is the
    // index. The macro only marks the words for extraction; they are translated at each call, so a
    // changed language takes effect.
    static const char* const kCaptions[] = {
        QT_TRANSLATE_NOOP("zevb", "Warning"), QT_TRANSLATE_NOOP("zevb", "Error"),
        QT_TRANSLATE_NOOP("zevb", "Information"), QT_TRANSLATE_NOOP("zevb", "Confirmation")};
    const QString caption = (kind >= 0 && kind <= 3) ? ZEVTranslate(kCaptions[kind]) : QString();
    // Every message names paths as a person reads them, whatever form its maker had.
    return MessageBoxHandler()->Show(caption, zevb::platform::ShownText(text), kind, buttons);
}

// ---- error codes ----------------------------------------------------------------------------

QString ErrorCodeToText(int code, const QTranslator* translator)
{
    switch (code) {
    case ZEV_ERR_INVALID_PATH: return ZEVTranslate("Invalid path.", translator);
    case ZEV_ERR_DIR_READONLY: return ZEVTranslate("Directory is read only.", translator);
    case ZEV_ERR_CREATE_FILE: return ZEVTranslate("Cannot create file.", translator);
    case ZEV_ERR_CREATE_DIR: return ZEVTranslate("Cannot create directory", translator);
    case ZEV_ERR_FILE_NOT_FOUND: return ZEVTranslate("File not found.", translator);
    case ZEV_ERR_PATH_NOT_FOUND: return ZEVTranslate("Path not found.", translator);
    default: break;
    }
    // This also covers the bare 999 that MakeSystemErrorCode gives for an error it cannot pack:
    // the text is then empty.
    if (code < 1000)
        return {};
    // A Windows error carried behind "999": the first three digits are dropped as they are.
    const int winError = QString::number(code).mid(3).toInt();
    return zevb::platform::SystemErrorMessage(winError) + QStringLiteral(" [E%1]").arg(code);
}

int MakeSystemErrorCode(uint32_t winError)
{
    bool ok = false;
    // Error 5 becomes 9995 and 1326 becomes 9991326. Up to six digits fit in an int; with seven
    // the number passes INT_MAX and the plain 999 is returned.
    const qlonglong v = (QStringLiteral("999") + QString::number(winError)).toLongLong(&ok);
    return (ok && v <= INT_MAX) ? int(v) : 999;
}

QString LocalErrorWords(int error)
{
    // A used-up quota (EDQUOT) reads the same as a full disk, since for the user both mean that no
    // more can be written.
    return error == ENOSPC || error == EDQUOT ? ZEVTranslate("There is not enough space on the disk.")
                                              : QString::fromLocal8Bit(std::strerror(error));
}

int JobResultToLogLevel(int jobResult)
{
    switch (jobResult) {
    case 1:
    case 3: return 2;
    case 2: return 1;
    default: return 0;
    }
}

// ---- formatting and text --------------------------------------------------------------------

namespace {
// "%.Nn": fixed decimals with the user's group and decimal separators.
QString FormatN(double value, int decimals)
{
    QLocale loc;
    // A default locale may be set to leave out group separators; clearing the option makes them
    // appear in any case.
    loc.setNumberOptions(loc.numberOptions() & ~QLocale::OmitGroupSeparator);
    return loc.toString(value, 'f', decimals);
}
} // namespace

QString FormatFileSize(int mode, const QTranslator* translator, int64_t size)
{
    const double kb = double(size) / 1024.0, mb = double(size) / 1048576.0;
    // Modes 3 to 7 force one unit; any other mode picks the unit by size. 1536 then gives "1.50 KB
    // (1,536 bytes)" in an English locale. The exact count always has commas, while the rounded
    // number follows the locale.
    switch (mode) {
    case 3: return FormatThousands(QStringLiteral(","), size);
    case 4: return FormatN(kb, 1) + QStringLiteral(" KB");
    case 5: return FormatN(kb, 1);
    case 6: return FormatN(mb, 1) + QStringLiteral(" MB");
    case 7: return FormatN(mb, 1);
    default: break;
    }
    const QString bytes = ZEVTranslate("bytes", translator);
    if (size < 1024)
        return QString::number(size) + QLatin1Char(' ') + bytes;
    QString head;
    if (size < 1048576)
        head = FormatN(kb, 2) + QStringLiteral(" KB");
    else if (size < 1073741824)
        head = FormatN(mb, 2) + QStringLiteral(" MB");
    else
        head = FormatN(double(size) / 1073741824.0, 2) + QStringLiteral(" GB");
    return head + QStringLiteral(" (") + FormatThousands(QStringLiteral(","), size) + QLatin1Char(' ') + bytes
         + QLatin1Char(')');
}

QString FormatThousands(const QString& separator, int64_t count)
{
    const QString digits = QString::number(count);
    // The sign is taken off first so that it does not count as a digit: -123456 becomes "-123,456"
    // and not "-,123,456". Working on text also lets the lowest int64 through, which has no
    // positive counterpart.
    const bool negative = digits.startsWith(QLatin1Char('-'));
    const QString body = negative ? digits.mid(1) : digits;
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (i > 0 && (body.size() - i) % 3 == 0)
            out += separator;
        out += body.at(i);
    }
    return negative ? QLatin1Char('-') + out : out;
}

QString FormatDuration(int64_t seconds)
{
    // Hours are not wrapped at 24, and two digits are only the least width: 90061 seconds give
    // "25:01:01".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ElapsedTimeText(uint32_t startTick)
{
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to
    // 0x300 is 0x400, or 1024 ms. Spans of 2^32 ms (about 49.7 days) or more cannot be told from
    // shorter ones.
    const uint32_t elapsed = zevb::platform::GetTickCount() - startTick;
    return FormatDuration(elapsed / 1000u);
}

QString AttributesToText(uint32_t attributes)
{
    // Each flag has a fixed place, with a dash when it is clear, so the text is always four
    // characters: 0x21 gives "ra--".
    QString s;
    s += (attributes & 0x01) ? QLatin1Char('r') : QLatin1Char('-');
    s += (attributes & 0x20) ? QLatin1Char('a') : QLatin1Char('-');
    s += (attributes & 0x02) ? QLatin1Char('h') : QLatin1Char('-');
    s += (attributes & 0x04) ? QLatin1Char('s') : QLatin1Char('-');
    return s;
}

int64_t DigitsToInt64(const QByteArray& text)
{
    int64_t v = 0;
    bool any = false;
    for (char c : text) {
        // Whatever is not a digit is skipped, so "1,234" gives 1234 and a minus sign is lost.
        if (c < '0' || c > '9')
            continue;
        any = true;
        // Tested before the multiplication, because signed overflow is undefined in C++. A number
        // too large gives 0 and not a clipped value.
        if (v > (INT64_MAX - (c - '0')) / 10)
            return 0;
        v = v * 10 + (c - '0');
    }
    return any ? v : 0;
}

QString BoolToText01(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

bool TextToBool01(const QString& text)
{
    // Anything but empty text and exactly "0" counts as true, even "00" or "false".
    return !text.isEmpty() && text != QLatin1String("0");
}

QByteArray FlattenLineBreaks(const QByteArray& text)
{
    QByteArray s = text;
    // Each character is replaced on its own, so the length stays the same and a CR LF pair becomes
    // two spaces.
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

QByteArray JoinLines(const QList<QByteArray>& lines)
{
    return lines.join("\r\n");
}

QString JoinLinesWide(const QStringList* lines)
{
    return lines ? lines->join(QStringLiteral("\r\n")) : QString();
}

void SplitText(const QString& text, QChar separator, QStringList& list, bool keepEmpty)
{
    list.clear();
    // Without this, split would give one empty piece for an empty text, and keepEmpty would put it
    // in the list.
    if (text.isEmpty())
        return;
    QStringList parts = text.split(separator);
    if (text.endsWith(separator))
        parts.removeLast(); // a closing separator ends the last piece, it does not open one
    for (const QString& p : parts)
        if (keepEmpty || !p.isEmpty())
            list.append(p);
}

QString EnsureTrailing(const QString& suffix, const QString& text)
{
    return text.endsWith(suffix) ? text : text + suffix;
}

QString StripPrefix(const QString& prefix, const QString& text)
{
    return (!prefix.isEmpty() && text.startsWith(prefix)) ? text.mid(prefix.size()) : text;
}

int64_t NonZeroOr(int64_t value, int64_t defaultValue)
{
    return value != 0 ? value : defaultValue;
}

bool HasNonAnsiChars(const QString& text)
{
    using namespace zevb::platform;
    // The text is converted to the ANSI code page and back; a character the page lacks does not
    // come back as itself. A change of letter case alone is not counted.
    return FromAnsi(ToAnsi(text)).compare(text, Qt::CaseInsensitive) != 0;
}

int CompareDateTimes(double x, double y)
{
    // Compared in whole milliseconds, so that one second stays one second after rounding.
    const double ms = std::round((x - y) * 86400000.0);
    // Times less than a second apart are equal. Equality therefore does not carry over: 0 equals
    // 0.6 s and 0.6 s equals 1.2 s, yet 0 and 1.2 s differ, so this suits comparing pairs and not
    // sorting.
    if (std::fabs(ms) < 1000.0)
        return 0;
    return ms > 0 ? 1 : -1;
}

double FileDateToDateTimeSafe(int32_t fileDate)
{
    // Zero stands for no date in both directions. The -1 that FileAgeLong gives for a missing file
    // also ends up as 0 here.
    if (fileDate <= 0)
        return 0;
    const QDateTime t = zevb::platform::DosToDateTime(uint32_t(fileDate));
    return t.isValid() ? zevb::platform::DateTimeToTDateTime(t) : 0;
}

int32_t DateTimeToFileDateSafe(double dateTime)
{
    if (dateTime == 0)
        return 0;
    const QDateTime t = zevb::platform::TDateTimeToDateTime(dateTime);
    return t.isValid() ? int32_t(zevb::platform::DateTimeToDos(t)) : 0;
}

// ---- identifiers, keys and checks -----------------------------------------------------------

uint32_t StringHash(const QByteArray& text)
{
    uint32_t h = 0;
    for (char ch : text) {
        uint8_t b = uint8_t(ch);
        // Only ASCII letters are folded to upper case, so "ab" and "AB" share a hash in every
        // locale; the bytes of other UTF-8 characters count as they are.
        if (b >= 'a' && b <= 'z')
            b = uint8_t(b - 32);
        h = (h << 4) + b;
        // The top four bits are mixed back into the low byte and then cleared, so the hash always
        // stays below 2^28 and the next shift loses nothing. Short texts never get here: "ab" is
        // 65 * 16 + 66 = 1106.
        const uint32_t top = h & 0xF0000000u;
        if (top) {
            h ^= top >> 24;
            h &= ~top;
        }
    }
    return h;
}

uint32_t StringHashOfText(const QString& text)
{
    return StringHash(text.toUtf8());
}

QByteArray GenerateID(const QByteArray& prefix, const QString& seed, const QList<QByteArray>* taken)
{
    QByteArray stem = prefix;
    if (!seed.isEmpty()) {
        // The same seed always gives the same stem, so ids made from one seed differ only in the
        // number at the end.
        stem += QByteArray::number(StringHashOfText(seed)) + QByteArray::number(seed.size());
    } else {
        const uint32_t now = zevb::platform::DateTimeToDos(QDateTime::currentDateTime(), true);
        stem += QByteArray::number(StringHashOfText(QString::number(now)));
    }
    const int first = int(QRandomGenerator::global()->bounded(1000));
    // Without a list nothing is compared, and two calls can give the same id.
    if (!taken)
        return stem + QByteArray::number(first);
    // Try the random number first, then the others in turn, so the id is free in the list.
    for (int i = 0; i < 1000; ++i) {
        // The numbers wrap around: starting from 998 the tries are 998, 999, 0, 1 and so on, each
        // of the thousand once.
        const QByteArray id = stem + QByteArray::number((first + i) % 1000);
        if (!taken->contains(id))
            return id;
    }
    // Reached when all of 0 to 999 are taken. The loop ends because the list is finite and the
    // numbers keep growing.
    for (int n = 1000;; ++n) {
        const QByteArray id = stem + QByteArray::number(n);
        if (!taken->contains(id))
            return id;
    }
}

QByteArray PathNodeKey(const QString& path)
{
    const QByteArray bytes = path.toUtf8();
    uint64_t sum = 0;
    for (char c : bytes)
        sum += uint8_t(c);
    // The byte sum and the byte length follow the digest with no separator: for "ab" the tail is
    // 195 and then 2. The path is used exactly as written, so another letter case or a trailing
    // separator gives another key.
    return MD5HexOfString(bytes).toLatin1() + QByteArray::number(quint64(sum)) + QByteArray::number(bytes.size());
}

void CRC32Update(const void* buffer, uint32_t& crc, qsizetype count)
{
    // zlib keeps the register complemented; the suite's callers keep it plain.
    uLong c = ~crc & 0xFFFFFFFFu;
    const auto* p = static_cast<const Bytef*>(buffer);
    while (count > 0) {
        // zlib takes a 32-bit length, so larger buffers go in pieces of at most 1 GiB. A caller
        // starts with 0xFFFFFFFF and complements the value after the last piece, as DeviceCRC32
        // does.
        const uInt n = uInt(std::min<qsizetype>(count, 1 << 30));
        c = crc32(c, p, n);
        p += n;
        count -= n;
    }
    crc = ~uint32_t(c);
}

uint32_t FileCRC32(const QString& fileName, int64_t* count)
{
    // Set before the file is opened, so that a failure leaves 0 and not an old value. An empty
    // file also has CRC 0; only the ok flag of DeviceCRC32 tells the two apart.
    if (count)
        *count = 0;
    QFile f(zevb::platform::NativePath(fileName));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return DeviceCRC32(f, count);
}

uint32_t DeviceCRC32(QIODevice& device, int64_t* count, bool* ok)
{
    if (count)
        *count = 0;
    if (ok)
        *ok = false;
    // A sequential device such as a pipe or socket cannot seek and fails here.
    if (!device.seek(0))
        return 0;
    uint32_t crc = 0xFFFFFFFFu;
    int64_t total = 0;
    char buf[32768];
    for (;;) {
        const qint64 n = device.read(buf, sizeof buf);
        // A read error drops the partial sum; count and ok keep the failure values set at the
        // start.
        if (n < 0)
            return 0;
        if (n == 0)
            break;
        CRC32Update(buf, crc, n);
        total += n;
    }
    if (count)
        *count = total;
    if (ok)
        *ok = true;
    return ~crc;
}

namespace {
// Six bits per character, shared with the plug-ins that encode icon data.
const char kRadix64[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
} // namespace

QByteArray Radix64Decode(const QByteArray& text)
{
    QByteArray out;
    uint32_t a = 0;
    int n = 0;
    for (char c : text) {
        // strchr also finds the closing zero of the alphabet, so a zero byte must be ruled out
        // first. The first character outside the alphabet ends the decoding, and the bytes gained
        // so far are returned.
        const char* pos = c ? std::strchr(kRadix64, c) : nullptr;
        if (!pos)
            break;
        a = a * 64 + uint32_t(pos - kRadix64);
        n += 6;
        if (n >= 8) {
            n -= 8;
            out.append(char((a >> n) & 0xFF));
            // Keeps only the n bits not yet written, so the accumulator cannot overflow on long
            // input. Fewer than eight bits left at the end are padding and are dropped.
            a &= (1u << n) - 1;
        }
    }
    return out;
}

QByteArray Radix64Encode(const QByteArray& data)
{
    QByteArray out;
    uint32_t a = 0;
    int n = 0;
    for (char c : data) {
        a = (a << 8) | uint8_t(c);
        n += 8;
        // One byte can complete two characters, hence a loop. The byte 0xFF gives "/" (63) and
        // leaves two bits, which the last step shifts up to 48, the letter "m"; no fill character
        // is added.
        while (n >= 6) {
            n -= 6;
            out.append(kRadix64[(a >> n) & 63]);
        }
        a &= (1u << n) - 1;
    }
    if (n > 0)
        out.append(kRadix64[(a << (6 - n)) & 63]);
    return out;
}
