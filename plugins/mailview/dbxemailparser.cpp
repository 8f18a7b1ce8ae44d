/*
 * Turns an already split mail message into an email record with readable header texts, body
 * streams and attachment buffers. ParseMessage drives the work: header fields go through
 * DecodeHeaderText, text bodies through BodyStream and ConvertStreamCharset, and attachment names
 * through AttachmentFileName. Charset names are resolved in two steps, CharsetToCodePage giving a
 * number from one shared table and DecodeCodePage finding a Qt decoder for it. Where either step
 * fails, header texts fall back to FromAnsi and bodies keep their bytes. The UU decoder reports
 * bad characters by an exception, while the other decoders pass over or copy what they cannot
 * read.
 */
#include "dbxemailparser.h"

#include "mailtext.h"

#include "platform/codepage.h"

#include <QStringDecoder>
#include <cstring>

using zevb::platform::FromAnsi;

// The buffer is created closed, as ParseMessage needs it: QBuffer ignores setData() while it is
// open.
TZEVAttachment::TZEVAttachment()
    : Data(std::make_unique<QBuffer>())
{
}

// ---------------------------------------------------------------- charset table

namespace {

struct TCodePageRow {
    const char* Name;
    int CodePage;
};

// Names are spelled with underscores because CharsetToCodePage replaces hyphens before it
// compares. The first matching row wins, and several names may share a number, as CP950 and BIG5
// do.
constexpr TCodePageRow kCodePageRows[] = {
    {"CP737", 737}, {"CP775", 775}, {"CP852", 852}, {"CP855", 855}, {"CP857", 857}, {"CP858", 858},
    {"CP860", 860}, {"CP861", 861}, {"CP862", 862}, {"CP863", 863}, {"CP864", 864}, {"CP865", 865},
    {"CP866", 866}, {"CP869", 869}, {"CP895", 895}, {"CP932", 932}, {"CP936", 936}, {"CP949", 949},
    {"CP950", 950}, {"CP1250", 1250}, {"CP1251", 1251}, {"CP1253", 1253}, {"CP1254", 1254},
    {"CP1255", 1255}, {"CP1256", 1256}, {"CP1257", 1257}, {"CP1258", 1258}, {"CP1361", 1361},
    {"UCS_2LE", 1200}, {"UCS_2", 1201}, {"UCS_4LE", 12000}, {"UCS_4", 12001},
    {"MAC", 10000}, {"MACAR", 10004}, {"MACHEB", 10005}, {"MACGR", 10006}, {"MACCYR", 10007},
    {"MACRO", 10010}, {"MACUK", 10017}, {"MACTH", 10021}, {"MACCE", 10029}, {"MACICE", 10079},
    {"MACTU", 10081}, {"MACCRO", 10082},
    {"KOI8_R", 20866}, {"JIS_X0208", 20932}, {"GB2312", 20936}, {"KOI8_U", 21866},
    {"ISO_8859_1", 28591}, {"ISO_8859_2", 28592}, {"ISO_8859_3", 28593}, {"ISO_8859_4", 28594},
    {"ISO_8859_5", 28595}, {"ISO_8859_6", 28596}, {"ISO_8859_7", 28597}, {"ISO_8859_8", 28598},
    {"ISO_8859_9", 28599}, {"ISO_8859_15", 28605},
    {"ISO_2022_JP", 50220}, {"ISO_2022_JP1", 50221}, {"ISO_2022_JP2", 50222}, {"ISO_2022_KR", 50225},
    {"ISO_2022_CN", 50227}, {"ISO_2022_CNE", 50229},
    {"EUC_JP", 51932}, {"EUC_KR", 51949}, {"HZ", 52936}, {"GB18030", 54936},
    {"UTF_7", 65000}, {"UTF_8", 65001},
    {"BIG5", 950}, {"windows_1251", 1251}, {"SHIFT_JIS", 932},
};

// The converter of a code page; nullptr where there is none.
const char* DecoderName(int codePage)
{
    switch (codePage) {
    case 737: return "cp737";
    case 775: return "cp775";
    case 852: return "cp852";
    case 855: return "cp855";
    case 857: return "cp857";
    case 858: return "cp858";
    case 860: return "cp860";
    case 861: return "cp861";
    case 862: return "cp862";
    case 863: return "cp863";
    case 864: return "cp864";
    case 865: return "cp865";
    case 866: return "cp866";
    case 869: return "cp869";
    case 932: return "windows-31j";
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 10000: return "macintosh";
    case 10006: return "x-mac-greek";
    case 10007: return "x-mac-cyrillic";
    case 10029: return "x-mac-centraleurroman";
    case 10081: return "x-mac-turkish";
    case 20866: return "KOI8-R";
    case 20932: return "EUC-JP";
    case 20936: return "GB2312";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28605: return "ISO-8859-15";
    case 50220: return "ISO-2022-JP";
    case 50221: return "ISO-2022-JP-1";
    case 50222: return "ISO-2022-JP-2";
    case 50225: return "ISO-2022-KR";
    case 50227: return "ISO-2022-CN";
    case 50229: return "ISO-2022-CN-EXT";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 52936: return "HZ-GB-2312";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 65001: return "UTF-8";
    default: return nullptr; // 895, 1361 and the Mac pages 10004, 10005, 10010, 10017, 10021, 10079, 10082
    }
}

bool IsUtf8Name(const QString& charset)
{
    return charset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0 ||
           charset.compare(QLatin1String("UTF_8"), Qt::CaseInsensitive) == 0;
}

} // namespace

const std::vector<TZEVCodePage>& CodePageTable()
{
    static const std::vector<TZEVCodePage> table = [] {
        // Three rows with empty names come first, so the rows of kCodePageRows start at index 3;
        // CharsetToCodePage skips empty names.
        std::vector<TZEVCodePage> rows(3);
        for (const TCodePageRow& r : kCodePageRows)
            rows.push_back({QByteArray(r.Name), r.CodePage});
        return rows;
    }();
    return table;
}

void InitCodePageTable()
{
    CodePageTable();
}

// Returns 0 both for an empty name and for one without a row. For example, "iso-8859-1" becomes
// "iso_8859_1", matches ISO_8859_1 without regard to case and gives 28591.
int CharsetToCodePage(const QString& charset)
{
    if (charset.isEmpty())
        return 0;
    QString name = charset;
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    for (const TZEVCodePage& row : CodePageTable())
        if (!row.Name.isEmpty() && name.compare(QLatin1String(row.Name), Qt::CaseInsensitive) == 0)
            return row.CodePage;
    return 0;
}

// Leaves text untouched when it returns false. True means only that a decoder was found: bytes
// invalid in the charset do not make it fail.
bool DecodeCodePage(int codePage, const QByteArray& bytes, QString& text)
{
    const char* name = DecoderName(codePage);
    if (!name)
        return false;
    QStringDecoder decoder(name, QStringConverter::Flag::Stateless);
    // Qt knows many of these names only when built with ICU, so a name from DecoderName can still
    // give an invalid decoder.
    if (!decoder.isValid())
        return false;
    text = decoder.decode(bytes);
    return true;
}

// ---------------------------------------------------------------- header texts

QByteArray TrimBlanks(const QByteArray& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == ' ')
        ++start;
    while (end > start && text[end - 1] == ' ')
        --end;
    return text.mid(start, end - start);
}

namespace {

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 64;
    return -1;
}

int UpperHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Lower-case digits are refused, so DecodeQuotedPrintable leaves "=3d" as it stands but turns
    // "=3D" into "=".
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray UpToZero(QByteArray bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

} // namespace

qsizetype DecodeBase64Text(const QByteArray& text, QByteArray& destination)
{
    destination.clear();
    destination.reserve(text.size() / 4 * 3 + 3);
    int group[4];
    int n = 0;
    for (const char c : text) {
        const int v = Base64Value(c);
        if (v < 0)
            continue; // outside the alphabet
        // Bytes come out only for full groups of four; one to three characters left at the end add
        // nothing.
        group[n++] = v;
        if (n < 4)
            continue;
        n = 0;
        int bits[4];
        for (int i = 0; i < 4; ++i)
            bits[i] = group[i] == 64 ? 0 : group[i];
        // Four six-bit values make three bytes: "TWFu" gives 19, 22, 5 and 46, the word 0x4D616E
        // and so "Man".
        const quint32 word = quint32(bits[0]) << 18 | quint32(bits[1]) << 12 | quint32(bits[2]) << 6 | quint32(bits[3]);
        // Padding in the third place leaves one byte, in the fourth place two: "TQ==" gives "M".
        // Decoding then goes on with the next group, so joined base64 texts are read through.
        const int count = group[2] == 64 ? 1 : group[3] == 64 ? 2 : 3;
        destination.append(char(word >> 16));
        if (count > 1)
            destination.append(char(word >> 8));
        if (count > 2)
            destination.append(char(word));
    }
    return destination.size();
}

int UUDecodeChar(char c)
{
    if (c == '`' || c == ' ')
        return 0;
    if (c >= '!' && c <= '_')
        return c - ' ';
    // Not caught by UUDecodeLine, DecodeEncodedWords, DecodeHeaderText or ParseMessage, so it ends
    // the whole parse.
    throw EZEVMailDecodeError("UUCODE message format error");
}

qsizetype UUDecodeLine(const QByteArray& text, QByteArray& destination)
{
    destination.clear();
    if (text.isEmpty())
        return 0;
    // The first character holds the byte count. In "#0V%T" the "#" means 3, and the values 16, 54,
    // 5 and 52 give the bytes of "Cat".
    const int count = UUDecodeChar(text[0]);
    const qsizetype available = text.size() - 1;
    // A full line of 45 bytes takes 60 characters, so whatever follows them, such as a checksum,
    // is not read. With another count all characters are read, and surplus bytes are cut off
    // below.
    const qsizetype take = count == 45 ? qMin<qsizetype>(60, available) : available;
    quint32 bits = 0;
    int held = 0;
    for (qsizetype i = 1; i <= take; ++i) {
        bits = bits << 6 | quint32(UUDecodeChar(text[i]));
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (destination.size() < 45)
                destination.append(char(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    if (destination.size() > count)
        destination.truncate(count);
    return destination.size();
}

QByteArray DecodeQuotedPrintable(const QByteArray& text)
{
    // One buffer: the decoded text is written at w, the rest read at r (w <= r).
    QByteArray buf = text;
    char* b = buf.data();
    const qsizetype len = buf.size();
    qsizetype w = 0;
    qsizetype r = 0;
    while (r < len) {
        if (b[r] != '=') {
            b[w++] = b[r++];
            continue;
        }
        if (r == len - 1) { // a trailing "=" is removed
            ++r;
            break;
        }
        const char next = b[r + 1];
        if (next == '\r' || next == '\n') {
            // A soft line break: removed, and the scan goes back up to three characters so that
            // an escape split by the break is joined.
            const bool pair = r + 2 < len && ((next == '\r' && b[r + 2] == '\n') || (next == '\n' && b[r + 2] == '\r'));
            r += pair ? 3 : 2;
            const qsizetype back = qMin<qsizetype>(3, w);
            // The last decoded characters move up to just before the unread text, to be scanned
            // again. In "=4", "=", line feed, "1" the "=4" was copied as plain text; moved back it
            // meets the "1", and "=41" decodes to "A". The ranges can overlap, hence memmove.
            std::memmove(b + r - back, b + w - back, size_t(back));
            w -= back;
            r -= back;
            continue;
        }
        if (r + 2 < len) {
            const int hi = UpperHexValue(next);
            const int lo = UpperHexValue(b[r + 2]);
            if (hi >= 0 && lo >= 0) {
                b[w++] = char(hi << 4 | lo);
                r += 3;
                continue;
            }
        }
        // An "=" that is last but one and starts no escape is copied, and the last character
        // follows it unexamined in the loop below. Without the break "a==" would lose its final
        // "=" as a trailing one.
        const bool secondToLast = r == len - 2;
        b[w++] = b[r++];
        if (secondToLast)
            break;
    }
    while (r < len)
        b[w++] = b[r++];
    buf.truncate(w);
    return buf;
}

QByteArray DecodeEncodedWords(const QByteArray& input)
{
    // The text is out (done) + src[pos..]. A decoded word is written back into src just before
    // the end of the word it replaces (it is never longer), and the scan goes on one character
    // before it, which finds every "=?" a search from the start would find.
    QByteArray src = TrimBlanks(input);
    src.detach();
    QByteArray out;
    out.reserve(src.size());
    qsizetype pos = 0;
    for (;;) {
        const qsizetype start = src.indexOf("=?", pos);
        if (start < 0)
            break;
        const qsizetype charsetEnd = src.indexOf('?', start + 2);
        if (charsetEnd < 0)
            break;
        qsizetype e = src.indexOf("?=", charsetEnd + 1);
        if (e < 0)
            break;
        // In a Q word whose text starts with an escape, the first "?=" is the separator plus the
        // escape's own "=". In "=?utf-8?Q?=41?=" it is found at 9; the next "?" at 13 is followed
        // by "=" and so becomes the real end.
        const qsizetype further = src.indexOf('?', e + 1);
        if (further >= 0 && further + 1 < src.size() && src[further + 1] == '=')
            e = further;
        const QByteArray inner = src.mid(charsetEnd + 1, e - charsetEnd - 1);
        char encoding = 'Q';
        // Clearing bit 0x20 makes the letter upper case, so 'b' and 'B' are the same. A letter
        // other than B, Q and U leaves the default and is read as quoted-printable.
        if (inner.size() >= 2 && inner[1] == '?' && std::strchr("BbQqUu", inner[0]))
            encoding = char(inner[0] & ~0x20);
        QByteArray encoded = inner.mid(2);
        QByteArray decoded;
        if (encoding == 'B') {
            DecodeBase64Text(encoded, decoded);
            decoded = UpToZero(decoded);
        } else if (encoding == 'U') {
            UUDecodeLine(encoded, decoded);
            decoded = UpToZero(decoded);
        } else {
            // Underscores become blanks before the escapes are decoded, so that an underscore
            // written as "=5F" survives.
            encoded.replace('_', ' ');
            decoded = DecodeQuotedPrintable(encoded);
        }
        const qsizetype wordEnd = e + 2;
        out.append(src.constData() + pos, start - pos);
        pos = wordEnd - decoded.size();
        std::memcpy(src.data() + pos, decoded.constData(), size_t(decoded.size()));
        // The last output byte goes back in front of the decoded text, so an "=" there and a
        // decoded "?" are seen as the start of a word.
        if (!out.isEmpty()) {
            src[--pos] = out.back();
            out.chop(1);
        }
    }
    out.append(src.constData() + pos, src.size() - pos);
    return out;
}

QString DecodeHeaderText(const QByteArray& text)
{
    if (!text.startsWith("=?"))
        return FromAnsi(text);
    const QByteArray decoded = DecodeEncodedWords(text);
    const qsizetype charsetEnd = text.indexOf('?', 2);
    // The charset of the first word is used for the whole text, since DecodeEncodedWords has
    // joined the bytes of all words. A character whose bytes are split over two adjoining words is
    // thus put together before it is converted.
    const QString charset = QString::fromLatin1(charsetEnd < 0 ? text.mid(2) : text.mid(2, charsetEnd - 2));
    const int codePage = CharsetToCodePage(charset);
    if (codePage == 0)
        return FromAnsi(decoded);
    if (IsUtf8Name(charset))
        return QString::fromUtf8(decoded);
    QString converted;
    if (!DecodeCodePage(codePage, decoded, converted) || converted.isEmpty())
        return FromAnsi(decoded);
    return converted;
}

// ---------------------------------------------------------------- attachment names

namespace {

// Standard decoding of encoded words: each word in its own charset, blanks between two words
// dropped, words that cannot be read left as they are.
QString DecodeMimeWords(const QByteArray& text)
{
    QString result;
    qsizetype pos = 0;
    qsizetype pendingBlanks = -1; // start of the blanks after the last decoded word
    while (pos < text.size()) {
        const qsizetype start = text.indexOf("=?", pos);
        if (start < 0)
            break;
        const qsizetype q1 = text.indexOf('?', start + 2);
        const qsizetype q2 = q1 < 0 ? -1 : text.indexOf('?', q1 + 1);
        const qsizetype end = q2 < 0 ? -1 : text.indexOf("?=", q2 + 1);
        // The encoding must be a single letter between its question marks. Without an end mark the
        // rest is copied as it is; with one, only the "=?" is copied and the search goes on right
        // behind it, where a proper word may still start.
        if (end < 0 || q2 != q1 + 2) {
            result += FromAnsi(text.mid(pos, (end < 0 ? text.size() : start + 2) - pos));
            pos = end < 0 ? text.size() : start + 2;
            pendingBlanks = -1;
            continue;
        }
        QByteArray charset = text.mid(start + 2, q1 - start - 2);
        const qsizetype star = charset.indexOf('*'); // a language suffix
        if (star >= 0)
            charset.truncate(star);
        const char encoding = char(text[q1 + 1] & ~0x20);
        const QByteArray encoded = text.mid(q2 + 1, end - q2 - 1);
        QByteArray bytes;
        bool ok = true;
        if (encoding == 'B') {
            bytes = QByteArray::fromBase64(encoded);
        } else if (encoding == 'Q') {
            QByteArray q = encoded;
            q.replace('_', ' ');
            // With "=" as the escape sign this reads "=41" as "A". Unlike DecodeQuotedPrintable it
            // takes lower-case hex digits as well.
            bytes = QByteArray::fromPercentEncoding(q, '=');
        } else {
            ok = false;
        }
        QString decoded;
        if (ok) {
            const QString name = QString::fromLatin1(charset);
            const int codePage = CharsetToCodePage(name);
            if (IsUtf8Name(name))
                decoded = QString::fromUtf8(bytes);
            else if (codePage == 0 || !DecodeCodePage(codePage, bytes, decoded)) {
                // Second chance for a charset without a table row or decoder: Qt is asked for the
                // name as the mail gives it, and FromAnsi is the last resort.
                QStringDecoder decoder(charset.constData(), QStringConverter::Flag::Stateless);
                if (decoder.isValid())
                    decoded = decoder.decode(bytes);
                else
                    decoded = FromAnsi(bytes);
            }
        }
        const QByteArray before = text.mid(pos, start - pos);
        const bool onlyBlanks = before.trimmed().isEmpty();
        // Two decoded words "a" and "b" parted by a blank give "ab", while blanks before the first
        // word or beside plain text are kept.
        if (!(ok && onlyBlanks && pendingBlanks >= 0))
            result += FromAnsi(before);
        if (ok) {
            result += decoded;
            pendingBlanks = end + 2;
        } else {
            // The raw word is kept so that AttachmentFileName can see a leading "=?" and try
            // DecodeHeaderText, which also reads the U encoding.
            result += FromAnsi(text.mid(start, end + 2 - start));
            pendingBlanks = -1;
        }
        pos = end + 2;
    }
    if (pos < text.size())
        result += FromAnsi(text.mid(pos));
    return result;
}

} // namespace

QString AttachmentFileName(const QByteArray& contentType, const QByteArray& contentDisposition)
{
    QByteArray value;
    // The upper-case copy serves only for the search; it has the same length, so the position
    // holds in the original. The 9 and 5 skip "FILENAME=" and "NAME=".
    qsizetype at = contentDisposition.toUpper().indexOf("FILENAME=");
    if (at >= 0)
        value = contentDisposition.mid(at + 9).trimmed();
    if (value.isEmpty()) {
        at = contentType.toUpper().indexOf("NAME=");
        if (at >= 0)
            value = contentType.mid(at + 5).trimmed();
    }
    if (value.isEmpty())
        return QString();
    // A quoted name ends at the next quote, so "a;b.txt" in quotes keeps its semicolon, and a
    // missing end quote takes the rest. An unquoted name stops at the first semicolon.
    if (value.startsWith('"')) {
        const qsizetype quote = value.indexOf('"', 1);
        value = quote < 0 ? value.mid(1) : value.mid(1, quote - 1);
    } else {
        const qsizetype semicolon = value.indexOf(';');
        if (semicolon >= 0)
            value.truncate(semicolon);
    }
    const QString name = DecodeMimeWords(value);
    // Words the standard decoding could not read get the header decoding's own rules.
    if (name.startsWith(QLatin1String("=?")))
        return DecodeHeaderText(zevb::platform::ToAnsi(name));
    return name;
}

// ---------------------------------------------------------------- bodies


int ConvertStreamCharset(QBuffer* stream, const QString& charset)
{
    // A result of 0 means there is no stream or the charset is empty or unknown, and nothing is
    // touched, the position included. A result of 1 does not promise a conversion: without a
    // decoder the data stays the same and only the position goes to 0.
    if (!stream || charset.isEmpty())
        return 0;
    const int codePage = CharsetToCodePage(charset);
    if (codePage == 0)
        return 0;
    const QByteArray bytes = stream->data();
    QString text;
    // A byte order mark says what the text is: it is read by it and not converted again.
    if (bytes.startsWith("\xFF\xFE"))
        text = JoinLinesCrLf(QString(QStringDecoder(QStringConverter::Utf16LE).decode(bytes.mid(2))));
    else if (bytes.startsWith("\xFE\xFF"))
        text = JoinLinesCrLf(QString(QStringDecoder(QStringConverter::Utf16BE).decode(bytes.mid(2))));
    else if (bytes.startsWith("\xEF\xBB\xBF"))
        text = JoinLinesCrLf(QString::fromUtf8(bytes.mid(3)));
    else if (IsUtf8Name(charset))
        text = QString::fromUtf8(JoinLinesCrLf(bytes));
    else if (!DecodeCodePage(codePage, JoinLinesCrLf(bytes), text))
        text.clear(); // no decoder: the text stays as it was
    if (!text.isEmpty()) {
        // The body is stored as UTF-16 behind a byte order mark: "A" becomes FF FE 41 00 on a
        // little-endian machine. The mark also keeps a second call from converting the result
        // again through the charset.
        QByteArray converted("\xFF\xFE", 2);
        converted.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        // QBuffer takes new data only while closed, so the order close, setData, open matters.
        stream->close();
        stream->setData(converted);
        stream->open(QIODevice::ReadWrite);
    }
    stream->seek(0);
    return 1;
}

// ---------------------------------------------------------------- the message

namespace {

bool StartsWithNoCase(const QByteArray& text, const char* prefix)
{
    return text.toLower().startsWith(prefix);
}

// A new stream holding the body, converted from the charset; nullptr when it cannot be filled.
std::unique_ptr<QBuffer> BodyStream(const QByteArray& body, const QByteArray& charset)
{
    auto stream = std::make_unique<QBuffer>();
    if (!stream->open(QIODevice::ReadWrite) || stream->write(body) != body.size())
        return nullptr;
    ConvertStreamCharset(stream.get(), QString::fromLatin1(charset));
    // Needed where the charset is unknown: the conversion then returns early and the position is
    // still behind the written body.
    stream->seek(0);
    return stream;
}

} // namespace

// Returns 0 when done and 1 when cancelled or when a body stream cannot be filled; email then
// keeps what was set so far, and the caller has to treat it as incomplete.
int ParseMessage(const TZEVMimeMessage& message, TZEVEmail& email, const std::atomic<bool>* cancelled)
{
    const auto stop = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };
    email.CharSet = QString::fromLatin1(message.CharSet);
    email.Subject = DecodeHeaderText(message.Subject);
    email.SentDate = message.Date;
    email.SenderName = DecodeHeaderText(message.FromName);
    if (email.SenderName.isEmpty())
        email.SenderName = DecodeHeaderText(message.FromText);
    email.SenderAddress = DecodeHeaderText(message.FromAddress);
    if (email.SenderAddress.isEmpty())
        email.SenderAddress = DecodeHeaderText(message.FromText);
    email.Recipients = DecodeHeaderText(message.Recipients);
    switch (message.Priority) {
    case mpHighest:
    case mpHigh: email.Priority = epHigh; break;
    case mpLow:
    case mpLowest: email.Priority = epLow; break;
    case mpNormal: email.Priority = epNormal; break;
    }
    email.MessageId = FromAnsi(message.MsgId);
    email.HasAttachments = false;
    // Settled over the parts before bodies are converted, so the flag is right even if the parse
    // stops early.
    for (const TZEVMimePart& part : message.Parts)
        email.HasAttachments = email.HasAttachments || part.IsAttachment;

    const QByteArray type = message.ContentType.toLower();
    const bool single = type.startsWith("text");
    if (single) {
        if (type.startsWith("text/plain"))
            email.PlainTextKind = emlPlainText;
        else if (type.startsWith("text/html"))
            email.HtmlKind = emlHtml;
    } else if (type.startsWith("multipart")) {
        // Later text parts overwrite earlier ones: after a koi8-r plain part and a utf-8 HTML part
        // CharSet is "utf-8". The bodies are not affected, as each is converted from its own
        // part's charset.
        for (const TZEVMimePart& part : message.Parts) {
            if (part.IsAttachment)
                continue;
            if (StartsWithNoCase(part.ContentType, "text/plain")) {
                email.CharSet = QString::fromLatin1(part.CharSet);
                email.PlainTextKind = emlPlainText;
            } else if (StartsWithNoCase(part.ContentType, "text/html")) {
                email.CharSet = QString::fromLatin1(part.CharSet);
                email.HtmlKind = emlHtml;
            }
        }
    }

    if (single) {
        const bool plain = type.startsWith("text/plain");
        if (plain || type.startsWith("text/html")) {
            auto stream = BodyStream(message.Body, message.CharSet);
            if (!stream)
                return 1;
            (plain ? email.PlainTextBody : email.HtmlBody) = std::move(stream);
        }
    } else if (message.IsMultipart) {
        for (const TZEVMimePart& part : message.Parts) {
            if (stop())
                return 1;
            if (part.IsAttachment)
                continue;
            const bool plain = StartsWithNoCase(part.ContentType, "text/plain");
            if (!plain && !StartsWithNoCase(part.ContentType, "text/html"))
                continue;
            auto stream = BodyStream(part.Body, part.CharSet);
            if (!stream)
                return 1;
            (plain ? email.PlainTextBody : email.HtmlBody) = std::move(stream);
        }
    }

    for (const TZEVMimePart& part : message.Parts) {
        if (stop())
            return 1;
        if (!part.IsAttachment)
            continue;
        auto attachment = std::make_unique<TZEVAttachment>();
        attachment->FileName =
            AttachmentFileName(part.Headers.Value("Content-Type"), part.Headers.Value("Content-Disposition"));
        // Attachment bytes go in unconverted, so Size is the byte length of the part's body.
        attachment->Data->setData(part.Body);
        attachment->Data->open(QIODevice::ReadWrite);
        attachment->Size = attachment->Data->size();
        email.Attachments.push_back(std::move(attachment));
    }
    return 0;
}
