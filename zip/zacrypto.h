// Entry ciphers of the ZIP engine: PKWARE traditional encryption and WinZip AES (AE-1/AE-2:
// PBKDF2-HMAC-SHA1 keys, AES in counter mode with a little-endian counter, HMAC-SHA1 code).
// Salts and encryption headers come from the system's cryptographic random generator.
#pragma once
#include <QByteArray>
#include <cstdint>
#include <memory>

class QIODevice;

enum TZACryptoAlgorithm { caPkzipClassic, caAES_128, caAES_192, caAES_256 };
enum TZATransformMode { tmEncrypt, tmDecrypt };

namespace zevb::zip {

// Cryptographically random bytes; throws std::runtime_error when the generator fails.
QByteArray RandomBytes(int count);

// PKWARE traditional encryption keys.
struct TZAPkKeys {
    uint32_t Key[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};
constexpr int PkHeaderSize = 12;

// Start values, then one update with every byte of the password.
void PkInitKeys(TZAPkKeys& keys, const QByteArray& password);
void PkUpdateKeys(TZAPkKeys& keys, uint8_t plain);
uint8_t PkKeyStreamByte(const TZAPkKeys& keys);
uint8_t PkEncryptByte(TZAPkKeys& keys, uint8_t plain);
void PkEncryptBuffer(TZAPkKeys& keys, uint8_t* buffer, qsizetype start, qsizetype count);
void PkDecryptBuffer(TZAPkKeys& keys, uint8_t* buffer, qsizetype count);
// Init keys from the password, then decrypt the 12-byte header in place.
void PkInitKeysAndDecryptHeader(TZAPkKeys& keys, const QByteArray& password, uint8_t header[PkHeaderSize]);
// The encrypted 12-byte header of a new entry: 10 random bytes and bits 16-23 and 24-31 of the
// CRC-32, encrypted with keys made from the password (the keys are left ready for the data).
QByteArray PkMakeHeader(TZAPkKeys& keys, const QByteArray& password, uint32_t crc32);
// Whether a decrypted header fits: its last byte against the high byte of the DOS time when flag
// bit 3 is set, else against the high byte of the CRC-32.
bool PkHeaderMatches(const uint8_t header[PkHeaderSize], uint16_t flags, uint32_t crc32, uint32_t dosDateTime);

// HMAC-SHA1 over any number of updates.
class TZAHmacSha1 {
public:
    TZAHmacSha1();
    ~TZAHmacSha1();
    TZAHmacSha1(const TZAHmacSha1&) = delete;
    TZAHmacSha1& operator=(const TZAHmacSha1&) = delete;
    void Init(const QByteArray& key);
    void Update(const uint8_t* data, qsizetype count);
    QByteArray Final(); // 20 bytes
private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// AES (16, 24 or 32 key bytes) in the counter mode of WinZip AES: the 16-byte counter block
// starts at zero, its first 8 bytes count up as a little-endian integer before each block of
// key stream (the first block is AES of counter 1); the key stream runs on across calls.
class TZAAesCtr {
public:
    TZAAesCtr();
    ~TZAAesCtr();
    TZAAesCtr(const TZAAesCtr&) = delete;
    TZAAesCtr& operator=(const TZAAesCtr&) = delete;
    void Init(const QByteArray& key);
    // Encrypts or decrypts in place (the same operation).
    void Process(uint8_t* data, qsizetype count);
private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

// PBKDF2 with HMAC-SHA1: outLen bytes of key from a password, a salt and a round count.
void Pbkdf2HmacSha1(const QByteArray& password, const QByteArray& salt, int rounds, unsigned char* out, int outLen);

} // namespace zevb::zip

// PBKDF2-HMAC-SHA1 key generator over a password, an iteration count and a salt (given, or made
// of random bytes of the given length).
class TPBKDF2 {
public:
    TPBKDF2(const QByteArray& password, int iterations, int saltLength);
    TPBKDF2(const QByteArray& password, int iterations, const QByteArray& salt);
    QByteArray GetBytes(int count) const;
    QByteArray Salt() const { return FSalt; }
private:
    QByteArray FPassword;
    int FIterations;
    QByteArray FSalt;
};

// The cipher transform of one entry.
class TZACryptoTransform {
public:
    virtual ~TZACryptoTransform() = default;
    virtual void SetPassword(const QByteArray& password) = 0;
    virtual bool CheckPassword(const QByteArray& password) = 0;
    virtual QByteArray GetEncryptionKey() const = 0;
    virtual QByteArray GetPassword() const = 0;
    virtual void SetTransformMode(TZATransformMode mode) { FTransformMode = mode; }
    virtual void Reset() = 0;
    virtual void DecryptBuffer(uint8_t* data, qsizetype count) = 0;
    virtual void EncryptBuffer(uint8_t* data, qsizetype count) = 0;
    virtual QByteArray GetHeader() const = 0;
    // Reads the header from the stream at the position; false when it is short.
    virtual bool ReadHeader(QIODevice& stream, qint64 position) = 0;
    virtual int GetHeaderSize() const = 0;
    virtual QByteArray GetAuthCode() = 0;
    // Reads the code at the stream's current position; false when it is short.
    virtual bool ReadAuthCode(QIODevice& stream) = 0;
    virtual int GetAuthCodeSize() const = 0;
    // True when the final check of a decrypted entry failed.
    virtual bool FinalCheckFailed(uint32_t computedCrc32, uint32_t storedCrc32) = 0;
    virtual QByteArray GetExtraField() const = 0;

    TZATransformMode TransformMode() const { return FTransformMode; }

protected:
    TZATransformMode FTransformMode = tmEncrypt;
};

// WinZip AES: salt (key length / 2 bytes) and 2-byte verification value before the data, a
// 10-byte code after it.
class TAESCryptoTransform : public TZACryptoTransform {
public:
    static constexpr int Iterations = 1000;
    static constexpr int AuthCodeSize = 10;

    TAESCryptoTransform(int keyBits, uint16_t actualMethod, int version = 2);
    ~TAESCryptoTransform() override;

    void SetPassword(const QByteArray& password) override;
    bool CheckPassword(const QByteArray& password) override;
    QByteArray GetEncryptionKey() const override { return FEncryptionKey; }
    QByteArray GetPassword() const override { return FPassword; }
    void Reset() override;
    void DecryptBuffer(uint8_t* data, qsizetype count) override;
    void EncryptBuffer(uint8_t* data, qsizetype count) override;
    QByteArray GetHeader() const override { return FSalt + FVerifier; }
    bool ReadHeader(QIODevice& stream, qint64 position) override;
    int GetHeaderSize() const override { return FKeyLength / 2 + 2; }
    QByteArray GetAuthCode() override;
    bool ReadAuthCode(QIODevice& stream) override;
    int GetAuthCodeSize() const override { return AuthCodeSize; }
    bool FinalCheckFailed(uint32_t computedCrc32, uint32_t storedCrc32) override;
    QByteArray GetExtraField() const override;

    int KeyLength() const { return FKeyLength; }
    // The salt read from the header (reading only).
    QByteArray Salt() const { return FSalt; }
    // Key material derived elsewhere from the password and the salt read from the header, taken
    // in place of a derivation of its own; the password check still compares its verifier.
    void UseDerivedMaterial(const QByteArray& password, const QByteArray& material);
    int Version() const { return FVersion; }
    // 1, 2 or 3 for 128, 192 or 256 bits.
    int Strength() const { return FKeyLength / 8 - 1; }

private:
    QByteArray DeriveKeyMaterial(const QByteArray& password) const;
    void ForgetLastMaterial() const;
    void DeriveKeys();

    int FKeyLength;
    int FVersion;
    uint16_t FActualMethod;
    QByteArray FPassword;
    QByteArray FSalt;
    QByteArray FVerifier;
    QByteArray FEncryptionKey;
    QByteArray FAuthKey;
    // The last derivation, kept for the next one with the same password and salt.
    mutable QByteArray FLastPassword;
    mutable QByteArray FLastSalt;
    mutable QByteArray FLastMaterial;
    QByteArray FAuthCode;     // first 10 bytes of the finished HMAC
    QByteArray FReadAuthCode; // the code that followed the data
    bool FSaltRead = false;
    bool FPasswordSet = false; // keys follow a header read only once a password was given
    zevb::zip::TZAHmacSha1 FHmac;
    zevb::zip::TZAAesCtr FCtr;
};
