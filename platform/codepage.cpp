/*
 * Converts text to and from two single-byte code pages with constant tables, so the result does
 * not depend on the locale of the process. Each page has one function from byte to character and
 * one back; the templates Encode, Decode and Representable take such a function as a parameter and
 * loop over the text. The public functions at the end only choose which one to plug in.
 */
#include "codepage.h"

namespace zevb::platform {

namespace {

// Bytes 0x80..0x9F of Windows-1252; the five undefined bytes map to the C1 control of the same
// number, as the system conversion does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes 0x80..0xFF of code page 437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

char16_t AnsiChar(unsigned char b)
{
    // Only 0x80..0x9F differ from Latin-1, so any other byte is its own code point: 0x80 gives
    // 0x20AC, while 0xE9 stays 0x00E9.
    return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
}

char16_t OemChar(unsigned char b)
{
    return b >= 0x80 ? kCp437High[b - 0x80] : char16_t(b);
}

// The byte of a character, or -1 when the code page has none.
int AnsiByte(char16_t c)
{
    // 0x80..0x9F must go through the table: 0x0081 is found there and gives 0x81, but 0x0080 is
    // not in it and gives -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return 0x80 + i;
    return -1;
}

int OemByte(char16_t c)
{
    if (c < 0x80)
        return c;
    // No Latin-1 shortcut as in AnsiByte, because the upper half is ordered differently: 0x00E9
    // sits at index 2 and so becomes byte 0x82.
    for (int i = 0; i < 128; ++i)
        if (kCp437High[i] == c)
            return 0x80 + i;
    return -1;
}

template <int (*ByteOf)(char16_t)>
QByteArray Encode(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i; // one character, one '?'
        // After a pair was skipped, c is still its high half. Surrogates are in neither table, so
        // a pair or a lone half ends up as a single '?'.
        const int b = ByteOf(c.unicode());
        out.append(b < 0 ? '?' : char(b));
    }
    return out;
}

template <char16_t (*CharOf)(unsigned char)>
QString Decode(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char b : bytes)
        out.append(QChar(CharOf(static_cast<unsigned char>(b))));
    return out;
}

template <int (*ByteOf)(char16_t)>
bool Representable(const QString& text)
{
    // Goes by UTF-16 unit without joining pairs, which is enough since either half is refused.
    // Empty text counts as representable.
    for (QChar c : text)
        if (ByteOf(c.unicode()) < 0)
            return false;
    return true;
}

} // namespace

QByteArray ToAnsi(const QString& text) { return Encode<AnsiByte>(text); }
QString FromAnsi(const QByteArray& bytes) { return Decode<AnsiChar>(bytes); }
char16_t AnsiToChar(unsigned char byte) { return AnsiChar(byte); }
QByteArray ToOem(const QString& text) { return Encode<OemByte>(text); }
QString FromOem(const QByteArray& bytes) { return Decode<OemChar>(bytes); }
bool IsAnsiRepresentable(const QString& text) { return Representable<AnsiByte>(text); }
bool IsOemRepresentable(const QString& text) { return Representable<OemByte>(text); }

} // namespace zevb::platform
