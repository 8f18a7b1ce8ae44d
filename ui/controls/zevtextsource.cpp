/*
 * Decodes ANSI, UTF-8 and UTF-16 bytes to QChar units, pages through a file with a small block
 * cache, and searches a file for text in either direction. WalkText sets the rule for malformed
 * input: a byte that starts no valid UTF-8 sequence becomes one ANSI character, so decoding goes
 * on and units map back to byte offsets. The search reads overlapping chunks through its own
 * descriptor and reports a match as a byte range, with CompleteTextPrefix keeping a chunk from
 * ending inside a character.
 */
#include "zevtextsource.h"

#include "platform/codepage.h"

#include <QFile>
#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

inline char16_t AnsiChar(unsigned char b)
{
    return b < 0x80 ? char16_t(b) : zevb::platform::AnsiToChar(b);
}

// The length of the valid UTF-8 sequence at p (n bytes left) and its code point; 0 when the
// bytes there do not start one, -1 when they start one that the n bytes cut short.
inline int Utf8Sequence(const unsigned char* p, qsizetype n, char32_t& cp)
{
    // Needs n of at least 1; cp is meaningful only when the result is positive.
    const unsigned char b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    int len;
    // Limits of the second byte. Raising lo after E0 and F0 shuts out overlong forms; lowering hi
    // after ED shuts out surrogates, and after F4 code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < len; ++i) {
        if (i >= n)
            return -1;
        const unsigned char c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF))
            return 0;
        // For E2 82 AC, cp goes from 2 to 0x82 to 0x20AC, the euro sign.
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

inline bool AllAscii(const char* data, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        if (w & 0x8080808080808080ULL)
            return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    return true;
}

// Walks the decoded units: onUnit(unit, byteIndex) for each; stops when it returns false.
template <typename Emit>
void WalkText(const char* data, qsizetype n, TZEVTextEncoding encoding, Emit onUnit)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    switch (encoding) {
    case teAnsi:
        for (qsizetype i = 0; i < n; ++i)
            if (!onUnit(AnsiChar(p[i]), i))
                return;
        return;
    case teUtf8:
        for (qsizetype i = 0; i < n;) {
            char32_t cp;
            const int len = Utf8Sequence(p + i, n - i, cp);
            // A sequence cut short by the end (-1) is treated like an invalid byte (0): one byte
            // gives one unit, and the walk tries again at the next byte.
            if (len <= 0) {
                if (!onUnit(AnsiChar(p[i]), i))
                    return;
                ++i;
                continue;
            }
            if (cp >= 0x10000) {
                if (!onUnit(QChar::highSurrogate(cp), i) || !onUnit(QChar::lowSurrogate(cp), i))
                    return;
            } else if (!onUnit(char16_t(cp), i)) {
                return;
            }
            i += len;
        }
        return;
    case teUtf16LE:
    case teUtf16BE: {
        const bool le = encoding == teUtf16LE;
        qsizetype i = 0;
        for (; i + 1 < n; i += 2) {
            const char16_t u = le ? char16_t(p[i] | (p[i + 1] << 8)) : char16_t((p[i] << 8) | p[i + 1]);
            if (!onUnit(u, i))
                return;
        }
        if (i < n)
            onUnit(char16_t(0xFFFD), i);
        return;
    }
    }
}

} // namespace

// Without offsets, pure ASCII and valid UTF-8 go to Qt's converters; other input is walked.
// Offsets get one entry per unit plus a final n, so C3 A9 61 in UTF-8 gives 0, 2, 3. The entries
// are ints, so n must fit one.
void DecodeText(const char* data, qsizetype n, TZEVTextEncoding encoding, QString& out, std::vector<int>* offsets)
{
    if ((encoding == teUtf8 || encoding == teAnsi) && !offsets && AllAscii(data, n)) {
        out = QString::fromLatin1(data, n);
        return;
    }
    if (encoding == teUtf8 && !offsets) {
        // Valid UTF-8 through Qt's own decoder, which is faster than the walk below.
        TZEVUtf8Check check;
        // fromUtf8 would put U+FFFD for invalid bytes where the walk gives ANSI characters, so it
        // gets only input that passed the check.
        if (check.Feed(data, n) && check.Finish()) {
            out = QString::fromUtf8(data, n);
            return;
        }
    }
    out.clear();
    out.reserve(encoding == teUtf16LE || encoding == teUtf16BE ? n / 2 + 1 : n);
    if (offsets) {
        offsets->clear();
        offsets->reserve(size_t(n) + 1);
    }
    WalkText(data, n, encoding, [&](char16_t u, qsizetype at) {
        out.append(QChar(u));
        if (offsets)
            offsets->push_back(int(at));
        return true;
    });
    if (offsets)
        offsets->push_back(int(n));
}

// The byte offset at which the first `units` units end, or n when there are fewer. In UTF-8, two
// units of 61 C3 A9 62 end at 3. A count that splits a surrogate pair there gives the start of its
// sequence, since both halves carry that offset.
qsizetype DecodedByteLength(const char* data, qsizetype n, TZEVTextEncoding encoding, qsizetype units)
{
    if (units <= 0)
        return 0;
    if (encoding == teAnsi || (encoding == teUtf8 && AllAscii(data, std::min(n, units))))
        return std::min(n, units);
    if (encoding == teUtf16LE || encoding == teUtf16BE)
        return std::min(n, units * 2);
    qsizetype count = 0, result = n;
    WalkText(data, n, encoding, [&](char16_t, qsizetype at) {
        if (count == units) {
            result = at;
            return false;
        }
        ++count;
        return true;
    });
    return result;
}

// The length of data without a character cut off at its end; malformed bytes are kept, as they
// decode singly. In UTF-8, 61 E2 82 gives 1: two steps back, E2 starts a three-byte sequence with
// only two bytes present. UTF-16 loses an odd last byte, then a high surrogate left without its
// low half.
qsizetype CompleteTextPrefix(const char* data, qsizetype n, TZEVTextEncoding encoding)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    switch (encoding) {
    case teAnsi: return n;
    case teUtf16LE:
    case teUtf16BE: {
        qsizetype m = n & ~qsizetype(1);
        if (m >= 2) {
            const bool le = encoding == teUtf16LE;
            const char16_t u = le ? char16_t(p[m - 2] | (p[m - 1] << 8)) : char16_t((p[m - 2] << 8) | p[m - 1]);
            if (QChar::isHighSurrogate(u))
                m -= 2;
        }
        return m;
    }
    case teUtf8: {
        // Back over up to three continuation bytes to a lead byte; keep it only when its
        // sequence is complete.
        for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
            const unsigned char b = p[n - back];
            if ((b & 0xC0) == 0x80)
                continue;
            char32_t cp;
            return Utf8Sequence(p + n - back, back, cp) == -1 ? n - back : n;
        }
        return n;
    }
    }
    return n;
}

// ---- TZEVUtf8Check ----------------------------------------------------------------------------

bool TZEVUtf8Check::Feed(const char* data, qsizetype n)
{
    if (!FValid)
        return false;
    QByteArray joined;
    if (!FCarry.isEmpty()) {
        joined = FCarry + QByteArray::fromRawData(data, n);
        data = joined.constData();
        n = joined.size();
        FCarry.clear();
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    qsizetype i = 0;
    while (i < n) {
        // ASCII eight bytes at a time
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (!(w & 0x8080808080808080ULL)) {
                i += 8;
                continue;
            }
        }
        char32_t cp;
        const int len = Utf8Sequence(p + i, n - i, cp);
        if (len == 0)
            return FValid = false;
        if (len < 0) {
            FCarry = QByteArray(data + i, n - i);
            return true;
        }
        i += len;
    }
    return true;
}

bool TZEVUtf8Check::Finish()
{
    if (!FCarry.isEmpty())
        FValid = false;
    return FValid;
}

// ---- TZEVPagedFile ----------------------------------------------------------------------------

bool TZEVPagedFile::Open(const QString& nativePath, QString* errorText)
{
    Close();
    const QByteArray name = QFile::encodeName(nativePath);
    // O_NONBLOCK keeps open from waiting for a writer on a FIFO; the type test below then turns it
    // away, as it does directories and devices.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errorText)
            *errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (errorText)
            *errorText = QString::fromLocal8Bit(std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
        ::close(fd);
        return false;
    }
    FHandle = fd;
    // Taken once: Read stays within this size even when the file grows.
    FSize = st.st_size;
    return true;
}

void TZEVPagedFile::Close()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    FSize = 0;
    // Blocks are cached by index alone, so leftovers would be served as content of the next file
    // opened.
    FBlocks.clear();
}

// Keeps the most recently used block at the front of FBlocks and drops the last one beyond
// CachedBlocks. The reference points into the cache, so it must be used before a later Block call
// or Close removes the entry.
const QByteArray& TZEVPagedFile::Block(qint64 index)
{
    for (auto it = FBlocks.begin(); it != FBlocks.end(); ++it) {
        if (it->Index == index) {
            if (it != FBlocks.begin())
                FBlocks.splice(FBlocks.begin(), FBlocks, it);
            return FBlocks.front().Data;
        }
    }
    QByteArray data(BlockSize, Qt::Uninitialized);
    qint64 got = 0;
    while (got < BlockSize && FHandle >= 0) {
        // pread may return less than asked or be interrupted by a signal; the loop goes on until
        // the block is full, the file ends or reading fails.
        const ssize_t n = ::pread(FHandle, data.data() + got, size_t(BlockSize - got), off_t(index * BlockSize + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    data.truncate(got);
    FBlocks.push_front({index, data});
    if (int(FBlocks.size()) > CachedBlocks)
        FBlocks.pop_back();
    return FBlocks.front().Data;
}

QByteArray TZEVPagedFile::Read(qint64 offset, qint64 len)
{
    QByteArray out;
    if (offset < 0 || len <= 0 || FHandle < 0)
        return out;
    // Subtracting here, rather than adding offset and len, can't overflow for a huge len.
    len = std::min(len, FSize - offset);
    if (len <= 0)
        return out;
    out.reserve(len);
    while (len > 0) {
        const qint64 index = offset / BlockSize;
        const qint64 within = offset - index * BlockSize;
        const QByteArray& block = Block(index);
        const qint64 take = std::min(len, qint64(block.size()) - within);
        // A block is shorter than expected when the file has shrunk since Open or a read failed;
        // the caller then gets fewer bytes than asked.
        if (take <= 0)
            break;
        out.append(block.constData() + within, take);
        offset += take;
        len -= take;
    }
    return out;
}

// ---- TZEVTextSearch ---------------------------------------------------------------------------

namespace {

// Reads at given offsets through a descriptor of its own, apart from the paged file's cache; the
// destructor closes it on each way out of Run. Read gives fewer bytes at the end of the file or on
// an error.
class TReader {
public:
    explicit TReader(const QString& path) { FHandle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); }
    ~TReader()
    {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    bool IsOpen() const { return FHandle >= 0; }
    QByteArray Read(qint64 offset, qint64 len) const
    {
        QByteArray data(len, Qt::Uninitialized);
        qint64 got = 0;
        while (got < len) {
            const ssize_t n = ::pread(FHandle, data.data() + got, size_t(len - got), off_t(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        data.truncate(got);
        return data;
    }

private:
    int FHandle = -1;
};

bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

// Puts the byte range of the first match from From onwards, or of the last one ending by From, in
// matchStart and matchEnd; without a match they stay untouched. False also stands for an empty
// Text, a file that can't be opened and a cancelled search. cancel is read once per chunk.
bool TZEVTextSearch::Run(const std::atomic<bool>& cancel, qint64& matchStart, qint64& matchEnd) const
{
    if (Text.isEmpty())
        return false;
    TReader reader(Path);
    if (!reader.IsOpen())
        return false;
    const int unit = TextUnitSize(Encoding);
    const Qt::CaseSensitivity cs = MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const qint64 chunk = 1024 * 1024;
    // Bytes read beyond a chunk, so that a match across its edge lies whole in one buffer: four
    // per unit of Text plus 8, made even to keep UTF-16 aligned. Five units give 28.
    const qint64 overlap = (qint64(Text.size()) * 4 + 8) & ~qint64(1);

    // The character before start / at end is no word character.
    const auto wordBounded = [&](qint64 start, qint64 end) {
        if (!WholeWords)
            return true;
        if (start > DataStart) {
            // Four bytes hold the longest character. They may begin inside an earlier one, but
            // just the last character decoded counts.
            const qint64 from = std::max(DataStart, start - 4);
            const QByteArray before = reader.Read(from, start - from);
            QString s;
            std::vector<int> offs;
            DecodeText(before.constData(), before.size(), Encoding, s, &offs);
            // the last whole character before start
            if (!s.isEmpty()) {
                QChar c = s.back();
                if (c.isLowSurrogate() && s.size() >= 2)
                    c = s.at(s.size() - 2);
                if (IsWordChar(c))
                    return false;
            }
        }
        if (end < Size) {
            const QByteArray after = reader.Read(end, std::min<qint64>(4, Size - end));
            QString s;
            DecodeText(after.constData(), after.size(), Encoding, s);
            if (!s.isEmpty() && IsWordChar(s.front()))
                return false;
        }
        return true;
    };
    // The candidates of one chunk (bytes [pos, pos + n)), in search order, each offered to accept
    // (byte range) until it takes one.
    using TAccept = std::function<bool(qint64, qint64)>;
    std::function<bool(const QByteArray&, qsizetype, qint64, const TAccept&)> scan;
    // UTF-8 uses bytes below 0x80 for ASCII alone, so a byte hit can't lie inside a longer
    // character. UTF-16 has to be decoded.
    bool asciiText = Encoding == teUtf8 || Encoding == teAnsi;
    for (QChar c : Text)
        asciiText = asciiText && c.unicode() < 0x80;
    // The searchers below keep pointers into these two.
    const QByteArray needle = asciiText ? Text.toLatin1() : QByteArray();
    QByteArray reversed = needle;
    std::reverse(reversed.begin(), reversed.end());
    if (asciiText) {
        // An ASCII text in 8-bit text: searched among the bytes themselves (ASCII letters fold).
        const bool fold = !MatchCase;
        const auto lower = [fold](char c) { return fold && c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        // Bytes that compare equal must hash alike, or the searcher's skip table would jump over
        // matches in the other case.
        const auto hash = [lower](char c) { return std::hash<char>()(lower(c)); };
        const auto equal = [lower](char x, char y) { return lower(x) == lower(y); };
        const std::boyer_moore_horspool_searcher forward(needle.begin(), needle.end(), hash, equal);
        const std::boyer_moore_horspool_searcher backward(reversed.begin(), reversed.end(), hash, equal);
        scan = [=, this](const QByteArray& buf, qsizetype n, qint64 pos, const TAccept& accept) {
            const char* first = buf.constData();
            const char* last = first + n;
            if (!Backward) {
                for (const char* at = first; at < last;) {
                    const auto hit = forward(at, last);
                    if (hit.first == last)
                        return false;
                    if (accept(pos + (hit.first - first), pos + (hit.second - first)))
                        return true;
                    // One byte on, not past the match: a refused candidate may overlap one that is
                    // accepted.
                    at = hit.first + 1;
                }
                return false;
            }
            using R = std::reverse_iterator<const char*>;
            // Seeks the reversed text from the buffer's end. base() turns the hit into a forward
            // range: for ab in xabx, hit.first has base 3 and hit.second base 1, giving bytes 1 to
            // 3.
            for (R at(last), end(first); at != end;) {
                const auto hit = backward(at, end);
                if (hit.first == end)
                    return false;
                if (accept(pos + (hit.second.base() - first), pos + (hit.first.base() - first)))
                    return true;
                at = hit.first + 1;
            }
            return false;
        };
    } else {
        // Searches the decoded chunk, then turns unit positions into bytes counted from the
        // chunk's start, so pos must be the start of a character. For é in aéb, unit 1 becomes
        // bytes 1 to 3 in UTF-8.
        scan = [&](const QByteArray& buf, qsizetype n, qint64 pos, const TAccept& accept) {
            QString s;
            DecodeText(buf.constData(), n, Encoding, s);
            // Byte range of units [idx, idx + Text.size()).
            const auto offer = [&](qsizetype idx) {
                return accept(pos + DecodedByteLength(buf.constData(), n, Encoding, idx),
                              pos + DecodedByteLength(buf.constData(), n, Encoding, idx + Text.size()));
            };
            if (!Backward) {
                for (qsizetype idx = s.indexOf(Text, 0, cs); idx >= 0; idx = s.indexOf(Text, idx + 1, cs))
                    if (offer(idx))
                        return true;
                return false;
            }
            // After a hit at 0 the loop must end: a start of -1 means the last character and would
            // begin again.
            for (qsizetype idx = s.lastIndexOf(Text, -1, cs); idx >= 0;
                 idx = idx > 0 ? s.lastIndexOf(Text, idx - 1, cs) : -1)
                if (offer(idx))
                    return true;
            return false;
        };
    }
    const TAccept accept = [&](qint64 b0, qint64 b1) {
        if ((Backward && b1 > From) || !wordBounded(b0, b1))
            return false;
        matchStart = b0;
        matchEnd = b1;
        return true;
    };

    if (!Backward) {
        qint64 pos = std::max(From, DataStart);
        // Two-byte units are counted from DataStart: with DataStart 2, From 5 moves up to 6. The
        // backward search rounds down instead.
        if (unit == 2 && (pos - DataStart) % 2)
            ++pos;
        while (pos < Size) {
            if (cancel.load())
                return false;
            const QByteArray buf = reader.Read(pos, std::min(chunk + overlap, Size - pos));
            if (buf.isEmpty())
                return false;
            // A character cut by the buffer's end lies in the overlap and is read whole with the
            // next chunk. At the end of the file nothing follows, so the bytes stay.
            const qsizetype n =
                pos + buf.size() >= Size ? buf.size() : CompleteTextPrefix(buf.constData(), buf.size(), Encoding);
            if (scan(buf, n, pos, accept))
                return true;
            if (pos + buf.size() >= Size)
                return false;
            // Advances by chunk, not by the bytes read, so the overlap is scanned again. In UTF-8
            // up to three continuation bytes are stepped over to begin at a character.
            qint64 next = pos + chunk;
            if (Encoding == teUtf8)
                for (int i = 0; i < 3 && next - pos < buf.size() && (static_cast<unsigned char>(buf[next - pos]) & 0xC0) == 0x80; ++i)
                    ++next;
            pos = next;
        }
        return false;
    }

    qint64 end = std::min(From, Size);
    if (unit == 2 && (end - DataStart) % 2)
        --end;
    while (end > DataStart) {
        if (cancel.load())
            return false;
        qint64 start = std::max(DataStart, end - chunk - overlap);
        if (unit == 2 && (start - DataStart) % 2)
            ++start;
        QByteArray buf = reader.Read(start, end - start);
        // A character cut by the window's start is dropped here; it falls whole into the next
        // window's overlap.
        qint64 skip = 0;
        if (Encoding == teUtf8 && start > DataStart)
            while (skip < 3 && skip < buf.size() && (static_cast<unsigned char>(buf[skip]) & 0xC0) == 0x80)
                ++skip;
        if (skip)
            buf.remove(0, skip);
        const qint64 pos = start + skip;
        // At the end of the file a cut sequence is no character of the next chunk: it is read as it is.
        const qsizetype n = end + unit > Size ? buf.size() : CompleteTextPrefix(buf.constData(), buf.size(), Encoding);
        if (scan(buf, n, pos, accept))
            return true;
        if (start <= DataStart)
            return false;
        // The next window reaches overlap bytes past this start, so a match across it is seen
        // whole. With overlap 28 and end 3000000, start is 1951396 and the next end 1951424, one
        // chunk lower.
        end = start + overlap;
    }
    return false;
}
