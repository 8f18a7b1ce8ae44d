#include "zevcipher.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstring>

ECipherException::ECipherException(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

namespace {

const char kInvalidFormat[] = "Invalid file format";

// Single DES lives in OpenSSL's legacy provider; it is loaded into a private library context
// so the rest of the process keeps the default provider set.
OSSL_LIB_CTX* LegacyContext()
{
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        if (c) {
            OSSL_PROVIDER_load(c, "legacy");
            OSSL_PROVIDER_load(c, "default");
        }
        return c;
    }();
    return ctx;
}

} // namespace

struct TZEVBlockCipher::Impl {
    EVP_CIPHER_CTX* ctx = nullptr;
    EVP_CIPHER* fetched = nullptr;
    ~Impl()
    {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(fetched);
    }
};

TZEVBlockCipher::TZEVBlockCipher(Algorithm algorithm, const QByteArray& key, TZEVCipherDirection direction)
    : FImpl(std::make_unique<Impl>())
    , FDirection(direction)
{
    const char* name = nullptr;
    OSSL_LIB_CTX* libctx = nullptr;
    if (algorithm == algDES) {
        if (key.size() != 8)
            throw ECipherException(QStringLiteral("Invalid key length"));
        name = "DES-ECB";
        libctx = LegacyContext();
        FBlockSize = 8;
    } else {
        switch (key.size()) {
        case 16: name = "AES-128-ECB"; break;
        case 24: name = "AES-192-ECB"; break;
        case 32: name = "AES-256-ECB"; break;
        default: throw ECipherException(QStringLiteral("Invalid key length"));
        }
        FBlockSize = 16;
    }
    FImpl->fetched = EVP_CIPHER_fetch(libctx, name, nullptr);
    FImpl->ctx = EVP_CIPHER_CTX_new();
    if (!FImpl->fetched || !FImpl->ctx
        || EVP_CipherInit_ex2(FImpl->ctx, FImpl->fetched, reinterpret_cast<const unsigned char*>(key.constData()),
                              nullptr, direction == cdEncipher ? 1 : 0, nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(FImpl->ctx, 0) != 1)
        throw ECipherException(QStringLiteral("Cipher %1 is not available").arg(QLatin1String(name)));
}

TZEVBlockCipher::~TZEVBlockCipher() = default;

void TZEVBlockCipher::Process(uint8_t* data, qsizetype count)
{
    while (count > 0) {
        const int n = int(std::min<qsizetype>(count, 1 << 20));
        int outLen = 0;
        if (EVP_CipherUpdate(FImpl->ctx, data, &outLen, data, n) != 1 || outLen != n)
            throw ECipherException(QStringLiteral("Cipher failure"));
        data += n;
        count -= n;
    }
}

namespace {

qsizetype ReadFull(QIODevice& source, char* data, qsizetype want)
{
    qsizetype got = 0;
    while (got < want) {
        const qint64 r = source.read(data + got, want - got);
        if (r < 0)
            throw ECipherException(QString::fromLatin1(kInvalidFormat));
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

void WriteAll(QIODevice& target, const char* data, qsizetype n)
{
    if (n > 0 && target.write(data, n) != n)
        throw ECipherException(QString::fromLatin1(kInvalidFormat));
}

} // namespace

void CipherStream(TZEVBlockCipher& cipher, QIODevice& source, QIODevice& target, const TZEVBlockProgress& progress)
{
    const int B = cipher.BlockSize();
    constexpr qsizetype kChunk = 64 * 1024; // a multiple of every block size
    QByteArray buffer(kChunk + 32, Qt::Uninitialized);
    auto* buf = reinterpret_cast<uint8_t*>(buffer.data());
    int64_t position = 0;
    auto report = [&] {
        if (!progress)
            return;
        bool cancel = false;
        progress(position, cancel);
        if (cancel)
            throw ECipherException(QStringLiteral("Operation cancelled"));
    };

    if (cipher.Direction() == cdEncipher) {
        for (;;) {
            const qsizetype got = ReadFull(source, buffer.data(), kChunk);
            position += got;
            const qsizetype whole = got - got % B;
            if (got == kChunk) {
                cipher.Process(buf, whole);
                WriteAll(target, buffer.constData(), whole);
                report();
                continue;
            }
            // Last chunk: its whole blocks, then the final block with the count of real bytes.
            const int rest = int(got - whole);
            std::memset(buf + got, 0, size_t(B - rest));
            buf[whole + B - 1] = uint8_t(rest);
            cipher.Process(buf, whole + B);
            WriteAll(target, buffer.constData(), whole + B);
            report();
            return;
        }
    }

    // Deciphering holds the last whole block back until the end of the source is known.
    qsizetype carry = 0;
    for (;;) {
        const qsizetype got = ReadFull(source, buffer.data() + carry, kChunk);
        position += got;
        const qsizetype total = carry + got;
        const qsizetype whole = total - total % B;
        if (got == kChunk) {
            cipher.Process(buf + carry, got);
            WriteAll(target, buffer.constData(), total - B);
            std::memmove(buf, buf + total - B, size_t(B));
            carry = B;
            report();
            continue;
        }
        if (whole == 0)
            throw ECipherException(QString::fromLatin1(kInvalidFormat));
        cipher.Process(buf + carry, whole - carry);
        const int count = buf[whole - 1];
        if (count >= B) {
            // A wrong key or damaged data: nothing of the last block is written.
            WriteAll(target, buffer.constData(), whole - B);
            throw ECipherException(QString::fromLatin1(kInvalidFormat));
        }
        WriteAll(target, buffer.constData(), whole - B + count);
        report();
        return;
    }
}

QByteArray CipherBuffer(TZEVBlockCipher& cipher, const QByteArray& data)
{
    QByteArray in = data;
    QBuffer src(&in);
    src.open(QIODevice::ReadOnly);
    QByteArray out;
    QBuffer dst(&out);
    dst.open(QIODevice::WriteOnly);
    CipherStream(cipher, src, dst);
    return out;
}

QString BufferToHex(const void* buffer, qsizetype count)
{
    static const char kHex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const uint8_t*>(buffer);
    QString out;
    out.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        out.append(QLatin1Char(kHex[p[i] >> 4]));
        out.append(QLatin1Char(kHex[p[i] & 15]));
    }
    return out;
}

QByteArray MD5OfString(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5);
}

QString MD5HexOfString(const QByteArray& text)
{
    const QByteArray d = MD5OfString(text);
    return BufferToHex(d.constData(), d.size());
}

// ---- MixDigest ------------------------------------------------------------------------------
//
// State: a 256-byte buffer seeded from kSeed, a running index into it, an 8-byte stirring
// block with its own index, and four 32-bit mixing words starting at kStartWords.
// Absorbing byte b: buffer[index] ^= b, index wraps after 255; stir[sindex] ^= b. Every eighth
// byte the stirring block (two little-endian words s0, s1) is folded into the mixing words by
// four passes of additions, rotations and exclusive-ors (Stir below).
// Finishing: fill bytes kFill[k] are absorbed until the count of absorbed bytes is a multiple
// of eight; the message length is folded in by one more stir; the mixing words key MixCipher,
// a 128-bit block cipher of our own; the buffer is enciphered in place as sixteen 16-byte
// blocks, each block first xor-ed with the previous enciphered block (so every block depends
// on the whole buffer before it); the key is the first N bytes.
// Changing any constant here changes every stored password and XML file key: never change them.
namespace {

// kSeed[i] = (i * 167 + 91) mod 256, xor-ed with i rotated right by 3 bits (a fixed byte table).
constexpr std::array<uint8_t, 256> MakeSeed()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const uint8_t r = uint8_t((i >> 3) | (i << 5));
        t[size_t(i)] = uint8_t(((i * 167 + 91) & 0xFF) ^ r);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kSeed = MakeSeed();
constexpr uint32_t kStartWords[4] = {0x3C6EF372u, 0xA54FF53Au, 0x510E527Fu, 0x9B05688Cu};
constexpr uint8_t kFill[8] = {0x80, 0x5A, 0xC3, 0x3C, 0xA5, 0x69, 0x96, 0x0F};
constexpr uint32_t kGolden = 0x9E3779B9u;

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

struct MixState {
    uint8_t buffer[256];
    uint8_t index = 0;
    uint8_t stir[8] = {};
    int stirIndex = 0;
    uint32_t w[4];
    uint64_t count = 0;

    MixState()
    {
        std::memcpy(buffer, kSeed.data(), 256);
        std::memcpy(w, kStartWords, sizeof w);
    }

    void Stir(uint32_t s0, uint32_t s1)
    {
        for (uint32_t pass = 0; pass < 4; ++pass) {
            w[0] += s0 ^ Rotl(w[3], 5);
            w[1] ^= Rotl(w[0], 7) + s1;
            w[2] += w[1] ^ (w[1] >> 11) ^ (pass * kGolden);
            w[3] ^= w[2] + (w[2] << 3);
            s0 = Rotl(s0, 13) + w[2];
            s1 = Rotl(s1, 17) ^ w[3];
        }
    }

    void Absorb(uint8_t b)
    {
        buffer[index] ^= b;
        index = uint8_t(index + 1);
        stir[stirIndex++] ^= b;
        ++count;
        if (stirIndex == 8) {
            stirIndex = 0;
            uint32_t s0, s1;
            s0 = uint32_t(stir[0]) | uint32_t(stir[1]) << 8 | uint32_t(stir[2]) << 16 | uint32_t(stir[3]) << 24;
            s1 = uint32_t(stir[4]) | uint32_t(stir[5]) << 8 | uint32_t(stir[6]) << 16 | uint32_t(stir[7]) << 24;
            Stir(s0, s1);
        }
    }
};

// MixCipher: 128-bit block, 128-bit key (k[0..3]), 32 rounds. Each round adds to one word a
// function of its neighbour (shifts 4 and 5, the round sum and a key word), as in the
// well-known tiny ARX ciphers, rotating through the four words.
void MixCipherBlock(uint32_t v[4], const uint32_t k[4])
{
    uint32_t sum = 0;
    for (int r = 0; r < 32; ++r) {
        sum += kGolden;
        const int i = r & 3;
        const uint32_t n = v[(i + 1) & 3];
        v[i] += (((n << 4) ^ (n >> 5)) + n) ^ (sum + k[(r + (r >> 2)) & 3]);
    }
}

} // namespace

QByteArray MixDigest(const QByteArray& data, int size)
{
    if (size < 1 || size > 256)
        throw ECipherException(QStringLiteral("Invalid key length"));
    MixState st;
    for (char c : data)
        st.Absorb(uint8_t(c));
    for (int k = 0; st.count % 8 != 0; ++k)
        st.Absorb(kFill[k]);
    st.Stir(uint32_t(data.size()), uint32_t(uint64_t(data.size()) >> 32) ^ kGolden);

    const uint32_t key[4] = {st.w[0], st.w[1], st.w[2], st.w[3]};
    uint32_t prev[4] = {0, 0, 0, 0};
    for (int blk = 0; blk < 16; ++blk) {
        uint8_t* p = st.buffer + blk * 16;
        uint32_t v[4];
        for (int j = 0; j < 4; ++j) {
            v[j] = uint32_t(p[4 * j]) | uint32_t(p[4 * j + 1]) << 8 | uint32_t(p[4 * j + 2]) << 16
                 | uint32_t(p[4 * j + 3]) << 24;
            v[j] ^= prev[j];
        }
        MixCipherBlock(v, key);
        for (int j = 0; j < 4; ++j) {
            prev[j] = v[j];
            for (int b = 0; b < 4; ++b)
                p[4 * j + b] = uint8_t(v[j] >> (8 * b));
        }
    }
    return QByteArray(reinterpret_cast<const char*>(st.buffer), size);
}

QByteArray KeyFromMixDigest(const QByteArray& passphrase, int size)
{
    return MixDigest(passphrase, size);
}

QByteArray KeyFromMD5(const QByteArray& passphrase)
{
    return MD5OfString(passphrase);
}

// ---- strings --------------------------------------------------------------------------------

namespace {
QByteArray CipherString(TZEVBlockCipher::Algorithm alg, const QByteArray& text, const QByteArray& key,
                        TZEVCipherDirection direction)
{
    TZEVBlockCipher cipher(alg, key, direction);
    if (direction == cdEncipher)
        return Base64Encode(CipherBuffer(cipher, text));
    return CipherBuffer(cipher, Base64Decode(text));
}
} // namespace

QByteArray DESCipherString(const QByteArray& text, const QByteArray& key8, TZEVCipherDirection direction)
{
    return CipherString(TZEVBlockCipher::algDES, text, key8, direction);
}

QByteArray AESCipherString(const QByteArray& text, const QByteArray& key, int keyLength, TZEVCipherDirection direction)
{
    if (keyLength != 16 && keyLength != 24 && keyLength != 32)
        throw ECipherException(QStringLiteral("Invalid key length"));
    if (key.size() < keyLength)
        throw ECipherException(QStringLiteral("Invalid key length"));
    return CipherString(TZEVBlockCipher::algAES, text, key.left(keyLength), direction);
}

// ---- Base64 ---------------------------------------------------------------------------------

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int B64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

[[noreturn]] void BadBase64()
{
    throw ECipherException(QStringLiteral("Invalid Base64 Character"));
}
} // namespace

void Base64EncodeStream(QIODevice& source, QIODevice& target)
{
    char in[3 * 4096];
    QByteArray out;
    for (;;) {
        const qsizetype got = ReadFull(source, in, sizeof in);
        out.clear();
        for (qsizetype i = 0; i < got; i += 3) {
            const qsizetype n = std::min<qsizetype>(3, got - i);
            const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (n > 1 ? uint32_t(uint8_t(in[i + 1])) << 8 : 0)
                             | (n > 2 ? uint32_t(uint8_t(in[i + 2])) : 0);
            out.append(kB64[(v >> 18) & 63]);
            out.append(kB64[(v >> 12) & 63]);
            out.append(n > 1 ? kB64[(v >> 6) & 63] : '=');
            out.append(n > 2 ? kB64[v & 63] : '=');
        }
        WriteAll(target, out.constData(), out.size());
        if (got < qsizetype(sizeof in))
            return;
    }
}

void Base64DecodeStream(QIODevice& source, QIODevice& target)
{
    char in[4 * 4096];
    QByteArray out;
    bool ended = false; // fill seen: only fill may follow
    for (;;) {
        const qsizetype got = ReadFull(source, in, sizeof in);
        out.clear();
        for (qsizetype i = 0; i + 4 <= got || (i < got && got < qsizetype(sizeof in)); i += 4) {
            const qsizetype n = std::min<qsizetype>(4, got - i);
            uint32_t v = 0;
            int chars = 0;
            for (qsizetype j = 0; j < n; ++j) {
                const char c = in[i + j];
                if (c == '=') {
                    ended = true;
                    continue;
                }
                const int x = B64Value(c);
                if (x < 0 || ended)
                    BadBase64();
                v |= uint32_t(x) << (18 - 6 * chars);
                ++chars;
            }
            if (chars >= 2) out.append(char(v >> 16));
            if (chars >= 3) out.append(char(v >> 8));
            if (chars >= 4) out.append(char(v));
        }
        WriteAll(target, out.constData(), out.size());
        if (got < qsizetype(sizeof in))
            return;
    }
}

namespace {
QByteArray ThroughStreams(void (*fn)(QIODevice&, QIODevice&), const QByteArray& data)
{
    QByteArray in = data, out;
    QBuffer s(&in), t(&out);
    s.open(QIODevice::ReadOnly);
    t.open(QIODevice::WriteOnly);
    fn(s, t);
    return out;
}
} // namespace

QByteArray Base64Encode(const QByteArray& data)
{
    return ThroughStreams(Base64EncodeStream, data);
}

QByteArray Base64Decode(const QByteArray& text)
{
    return ThroughStreams(Base64DecodeStream, text);
}
