// PBKDF2 works on the digest's own states, which the library keeps under its older interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "zacrypto.h"

#include <QIODevice>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

namespace zevb::zip {

QByteArray RandomBytes(int count)
{
    QByteArray out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw std::runtime_error("The random generator failed");
    return out;
}

// ---- PKWARE traditional encryption

namespace {
inline uint32_t Crc32Step(uint32_t crc, uint8_t b)
{
    static const z_crc_t* table = get_crc_table();
    return uint32_t(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
}
} // namespace

void PkUpdateKeys(TZAPkKeys& keys, uint8_t plain)
{
    keys.Key[0] = Crc32Step(keys.Key[0], plain);
    keys.Key[1] = (keys.Key[1] + (keys.Key[0] & 0xFF)) * 134775813u + 1;
    keys.Key[2] = Crc32Step(keys.Key[2], uint8_t(keys.Key[1] >> 24));
}

void PkInitKeys(TZAPkKeys& keys, const QByteArray& password)
{
    keys = TZAPkKeys();
    for (const char c : password)
        PkUpdateKeys(keys, uint8_t(c));
}

uint8_t PkKeyStreamByte(const TZAPkKeys& keys)
{
    const uint16_t t = uint16_t(keys.Key[2] | 2);
    return uint8_t((uint32_t(t) * (t ^ 1)) >> 8);
}

uint8_t PkEncryptByte(TZAPkKeys& keys, uint8_t plain)
{
    const uint8_t cipher = plain ^ PkKeyStreamByte(keys);
    PkUpdateKeys(keys, plain);
    return cipher;
}

void PkEncryptBuffer(TZAPkKeys& keys, uint8_t* buffer, qsizetype start, qsizetype count)
{
    for (qsizetype i = start; i < start + count; ++i)
        buffer[i] = PkEncryptByte(keys, buffer[i]);
}

void PkDecryptBuffer(TZAPkKeys& keys, uint8_t* buffer, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        buffer[i] ^= PkKeyStreamByte(keys);
        PkUpdateKeys(keys, buffer[i]);
    }
}

void PkInitKeysAndDecryptHeader(TZAPkKeys& keys, const QByteArray& password, uint8_t header[PkHeaderSize])
{
    PkInitKeys(keys, password);
    PkDecryptBuffer(keys, header, PkHeaderSize);
}

QByteArray PkMakeHeader(TZAPkKeys& keys, const QByteArray& password, uint32_t crc32)
{
    QByteArray header = RandomBytes(PkHeaderSize);
    header[10] = char((crc32 >> 16) & 0xFF);
    header[11] = char((crc32 >> 24) & 0xFF);
    PkInitKeys(keys, password);
    PkEncryptBuffer(keys, reinterpret_cast<uint8_t*>(header.data()), 0, PkHeaderSize);
    return header;
}

bool PkHeaderMatches(const uint8_t header[PkHeaderSize], uint16_t flags, uint32_t crc32, uint32_t dosDateTime)
{
    // With a data descriptor the CRC is not known when the header is written: the time stands in.
    const uint8_t check = (flags & 0x0008) ? uint8_t((dosDateTime >> 8) & 0xFF) : uint8_t(crc32 >> 24);
    return header[PkHeaderSize - 1] == check;
}

// ---- HMAC-SHA1

struct TZAHmacSha1::Impl {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
};

TZAHmacSha1::TZAHmacSha1() : FImpl(std::make_unique<Impl>())
{
    FImpl->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!FImpl->mac)
        throw std::runtime_error("HMAC is not available");
}

TZAHmacSha1::~TZAHmacSha1()
{
    EVP_MAC_CTX_free(FImpl->ctx);
    EVP_MAC_free(FImpl->mac);
}

void TZAHmacSha1::Init(const QByteArray& key)
{
    EVP_MAC_CTX_free(FImpl->ctx);
    FImpl->ctx = EVP_MAC_CTX_new(FImpl->mac);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!FImpl->ctx
        || EVP_MAC_init(FImpl->ctx, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()), params) != 1)
        throw std::runtime_error("HMAC-SHA1 initialisation failed");
}

void TZAHmacSha1::Update(const uint8_t* data, qsizetype count)
{
    if (!FImpl->ctx)
        throw std::logic_error("HMAC-SHA1 used before Init");
    if (count > 0 && EVP_MAC_update(FImpl->ctx, data, size_t(count)) != 1)
        throw std::runtime_error("HMAC-SHA1 update failed");
}

QByteArray TZAHmacSha1::Final()
{
    if (!FImpl->ctx)
        throw std::logic_error("HMAC-SHA1 used before Init");
    QByteArray out(20, '\0');
    size_t length = 0;
    if (EVP_MAC_final(FImpl->ctx, reinterpret_cast<unsigned char*>(out.data()), &length, size_t(out.size())) != 1)
        throw std::runtime_error("HMAC-SHA1 final failed");
    out.resize(qsizetype(length));
    return out;
}

// ---- AES counter mode, little-endian counter

struct TZAAesCtr::Impl {
    static constexpr int Batch = 256; // blocks of key stream made per cipher call
    EVP_CIPHER_CTX* ctx = nullptr;
    uint64_t counter = 0;
    uint8_t stream[Batch * 16];
    int streamLength = 0; // bytes of key stream made
    int streamUsed = 0;   // of which used

    void Refill(int blocks)
    {
        uint8_t counters[Batch * 16];
        std::memset(counters, 0, size_t(blocks) * 16);
        for (int b = 0; b < blocks; ++b) {
            ++counter;
            for (int i = 0; i < 8; ++i)
                counters[b * 16 + i] = uint8_t(counter >> (8 * i));
        }
        int out = 0;
        if (EVP_EncryptUpdate(ctx, stream, &out, counters, blocks * 16) != 1 || out != blocks * 16)
            throw std::runtime_error("AES failed");
        streamLength = out;
        streamUsed = 0;
    }
};

TZAAesCtr::TZAAesCtr() : FImpl(std::make_unique<Impl>()) {}

TZAAesCtr::~TZAAesCtr()
{
    EVP_CIPHER_CTX_free(FImpl->ctx);
    OPENSSL_cleanse(FImpl->stream, sizeof(FImpl->stream));
}

void TZAAesCtr::Init(const QByteArray& key)
{
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb()
        : key.size() == 24                      ? EVP_aes_192_ecb()
        : key.size() == 32                      ? EVP_aes_256_ecb()
                                                : nullptr;
    if (!cipher)
        throw std::invalid_argument("AES key of a wrong length");
    EVP_CIPHER_CTX_free(FImpl->ctx);
    FImpl->ctx = EVP_CIPHER_CTX_new();
    if (!FImpl->ctx
        || EVP_EncryptInit_ex(FImpl->ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nullptr) != 1)
        throw std::runtime_error("AES initialisation failed");
    EVP_CIPHER_CTX_set_padding(FImpl->ctx, 0);
    FImpl->counter = 0;
    FImpl->streamLength = FImpl->streamUsed = 0;
}

void TZAAesCtr::Process(uint8_t* data, qsizetype count)
{
    if (!FImpl->ctx)
        throw std::logic_error("AES used before Init");
    Impl& s = *FImpl;
    while (count > 0) {
        if (s.streamUsed == s.streamLength) {
            const qsizetype blocks = (count + 15) / 16;
            s.Refill(int(blocks < Impl::Batch ? blocks : Impl::Batch));
        }
        const qsizetype n = std::min<qsizetype>(count, s.streamLength - s.streamUsed);
        for (qsizetype i = 0; i < n; ++i)
            data[i] ^= s.stream[s.streamUsed + i];
        s.streamUsed += int(n);
        data += n;
        count -= n;
    }
}

} // namespace zevb::zip

// ---- PBKDF2

namespace zevb::zip {

// From the digest's own states: the HMAC's inner and outer states after their key blocks are
// made once, and each round copies them and hashes its 20 bytes. The library's PBKDF2 sets up
// and copies whole digest contexts in every round, some 40 times the work.
void Pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, int rounds, unsigned char* out, int outLen)
{
    unsigned char key[SHA_CBLOCK] = {};
    if (password.size() > SHA_CBLOCK)
        SHA1(reinterpret_cast<const unsigned char*>(password.constData()), size_t(password.size()), key);
    else
        std::memcpy(key, password.constData(), size_t(password.size()));
    unsigned char pad[SHA_CBLOCK];
    SHA_CTX inner, outer, c;
    for (int i = 0; i < SHA_CBLOCK; ++i)
        pad[i] = key[i] ^ 0x36;
    SHA1_Init(&inner);
    SHA1_Update(&inner, pad, sizeof pad);
    for (int i = 0; i < SHA_CBLOCK; ++i)
        pad[i] = key[i] ^ 0x5c;
    SHA1_Init(&outer);
    SHA1_Update(&outer, pad, sizeof pad);
    unsigned char u[SHA_DIGEST_LENGTH], t[SHA_DIGEST_LENGTH];
    for (uint32_t block = 1, done = 0; int(done) < outLen; ++block) {
        const unsigned char index[4] = {uchar(block >> 24), uchar(block >> 16), uchar(block >> 8), uchar(block)};
        c = inner;
        SHA1_Update(&c, salt.constData(), size_t(salt.size()));
        SHA1_Update(&c, index, sizeof index);
        SHA1_Final(u, &c);
        c = outer;
        SHA1_Update(&c, u, sizeof u);
        SHA1_Final(u, &c);
        std::memcpy(t, u, sizeof t);
        for (int r = 1; r < rounds; ++r) {
            c = inner;
            SHA1_Update(&c, u, sizeof u);
            SHA1_Final(u, &c);
            c = outer;
            SHA1_Update(&c, u, sizeof u);
            SHA1_Final(u, &c);
            for (int j = 0; j < SHA_DIGEST_LENGTH; ++j)
                t[j] ^= u[j];
        }
        const int n = std::min(SHA_DIGEST_LENGTH, outLen - int(done));
        std::memcpy(out + done, t, size_t(n));
        done += uint32_t(n);
    }
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    for (SHA_CTX* state : {&inner, &outer, &c})
        OPENSSL_cleanse(state, sizeof *state);
}

} // namespace zevb::zip

TPBKDF2::TPBKDF2(const QByteArray& password, int iterations, int saltLength)
    : FPassword(password), FIterations(iterations), FSalt(zevb::zip::RandomBytes(saltLength))
{
}

TPBKDF2::TPBKDF2(const QByteArray& password, int iterations, const QByteArray& salt)
    : FPassword(password), FIterations(iterations), FSalt(salt)
{
}

QByteArray TPBKDF2::GetBytes(int count) const
{
    QByteArray out(count, '\0');
    if (count > 0)
        zevb::zip::Pbkdf2HmacSha1(FPassword, FSalt, FIterations, reinterpret_cast<unsigned char*>(out.data()), count);
    return out;
}

// ---- WinZip AES transform

TAESCryptoTransform::TAESCryptoTransform(int keyBits, uint16_t actualMethod, int version)
    : FKeyLength(keyBits / 8), FVersion(version), FActualMethod(actualMethod)
{
    if (FKeyLength != 16 && FKeyLength != 24 && FKeyLength != 32)
        throw std::invalid_argument("AES key size must be 128, 192 or 256 bits");
}

TAESCryptoTransform::~TAESCryptoTransform()
{
    Reset();
}

QByteArray TAESCryptoTransform::DeriveKeyMaterial(const QByteArray& password) const
{
    // Reading an entry checks the password and then sets it: the costly derivation runs once.
    if (FLastMaterial.isEmpty() || FLastPassword != password || FLastSalt != FSalt) {
        ForgetLastMaterial();
        FLastMaterial = TPBKDF2(password, Iterations, FSalt).GetBytes(2 * FKeyLength + 2);
        FLastPassword = password;
        FLastSalt = FSalt;
    }
    return QByteArray(FLastMaterial.constData(), FLastMaterial.size());
}

void TAESCryptoTransform::UseDerivedMaterial(const QByteArray& password, const QByteArray& material)
{
    if (!FSaltRead || material.size() != 2 * FKeyLength + 2)
        return;
    ForgetLastMaterial();
    FLastMaterial = QByteArray(material.constData(), material.size());
    FLastPassword = QByteArray(password.constData(), password.size());
    FLastSalt = FSalt;
}

void TAESCryptoTransform::ForgetLastMaterial() const
{
    for (QByteArray* secret : {&FLastPassword, &FLastMaterial}) {
        if (!secret->isEmpty())
            OPENSSL_cleanse(secret->data(), size_t(secret->size()));
        secret->clear();
    }
    FLastSalt.clear();
}

void TAESCryptoTransform::DeriveKeys()
{
    QByteArray material = DeriveKeyMaterial(FPassword);
    FEncryptionKey = material.left(FKeyLength);
    FAuthKey = material.mid(FKeyLength, FKeyLength);
    // Reading an entry checks passwords against the verifier of its header.
    if (!(FTransformMode == tmDecrypt && FSaltRead))
        FVerifier = material.right(2);
    OPENSSL_cleanse(material.data(), size_t(material.size()));
    FHmac.Init(FAuthKey);
    FCtr.Init(FEncryptionKey);
    FAuthCode.clear();
}

void TAESCryptoTransform::SetPassword(const QByteArray& password)
{
    FPassword = password;
    FPasswordSet = true;
    if (!(FTransformMode == tmDecrypt && FSaltRead))
        FSalt = zevb::zip::RandomBytes(FKeyLength / 2);
    DeriveKeys();
}

bool TAESCryptoTransform::CheckPassword(const QByteArray& password)
{
    if (FSalt.isEmpty() || FVerifier.size() != 2)
        return false;
    QByteArray material = DeriveKeyMaterial(password);
    const bool equal = material.right(2) == FVerifier;
    OPENSSL_cleanse(material.data(), size_t(material.size()));
    return equal;
}

void TAESCryptoTransform::Reset()
{
    for (QByteArray* secret : {&FPassword, &FEncryptionKey, &FAuthKey}) {
        if (!secret->isEmpty())
            OPENSSL_cleanse(secret->data(), size_t(secret->size()));
        secret->clear();
    }
    FSalt.clear();
    FVerifier.clear();
    FAuthCode.clear();
    FReadAuthCode.clear();
    FSaltRead = false;
    FPasswordSet = false;
    ForgetLastMaterial();
}

void TAESCryptoTransform::EncryptBuffer(uint8_t* data, qsizetype count)
{
    FCtr.Process(data, count);
    FHmac.Update(data, count);
}

void TAESCryptoTransform::DecryptBuffer(uint8_t* data, qsizetype count)
{
    FHmac.Update(data, count);
    FCtr.Process(data, count);
}

bool TAESCryptoTransform::ReadHeader(QIODevice& stream, qint64 position)
{
    const int saltLength = FKeyLength / 2;
    if (!stream.seek(position))
        return false;
    const QByteArray header = stream.read(saltLength + 2);
    if (header.size() != saltLength + 2)
        return false;
    FSalt = header.left(saltLength);
    FVerifier = header.right(2);
    FSaltRead = true;
    // Reading an entry checks the password before setting it: no keys from a password not given
    // yet, which would cost a derivation of its own.
    if (FPasswordSet)
        DeriveKeys();
    return true;
}

QByteArray TAESCryptoTransform::GetAuthCode()
{
    if (FAuthCode.isEmpty())
        FAuthCode = FHmac.Final().left(AuthCodeSize);
    return FAuthCode;
}

bool TAESCryptoTransform::ReadAuthCode(QIODevice& stream)
{
    FReadAuthCode = stream.read(AuthCodeSize);
    return FReadAuthCode.size() == AuthCodeSize;
}

bool TAESCryptoTransform::FinalCheckFailed(uint32_t computedCrc32, uint32_t storedCrc32)
{
    if (FVersion == 1)
        return computedCrc32 != storedCrc32;
    const QByteArray code = GetAuthCode();
    return FReadAuthCode.size() != AuthCodeSize
        || CRYPTO_memcmp(code.constData(), FReadAuthCode.constData(), AuthCodeSize) != 0;
}

QByteArray TAESCryptoTransform::GetExtraField() const
{
    const uint8_t field[11] = {0x01, 0x99, 0x07, 0x00, uint8_t(FVersion & 0xFF), uint8_t(FVersion >> 8), 'A', 'E',
                               uint8_t(Strength()), uint8_t(FActualMethod & 0xFF), uint8_t(FActualMethod >> 8)};
    return QByteArray(reinterpret_cast<const char*>(field), sizeof(field));
}
