// Block ciphers, digests, key generators, Base64 and the block-stream convention of the suite.
//
// Block-stream convention (DES and AES in ECB mode, block size B): enciphering writes every
// whole block of the input and then one final block holding the remaining 0..B-1 bytes,
// zero-filled, with the count of real bytes in its last byte. Deciphering writes every block
// but the last in full and from the last only as many bytes as its last byte says; bytes
// after the last whole block are ignored. A short input or block, or a last block whose count
// is B or more, raises ECipherException "Invalid file format".
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class QIODevice;

class ECipherException : public std::runtime_error {
public:
    explicit ECipherException(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};

enum TZEVCipherDirection { cdEncipher, cdDecipher };

// A keyed block cipher in ECB mode (AES with 16, 24 or 32 key bytes, or single DES).
class TZEVBlockCipher {
public:
    enum Algorithm { algAES, algDES };
    TZEVBlockCipher(Algorithm algorithm, const QByteArray& key, TZEVCipherDirection direction);
    ~TZEVBlockCipher();
    TZEVBlockCipher(const TZEVBlockCipher&) = delete;
    TZEVBlockCipher& operator=(const TZEVBlockCipher&) = delete;

    int BlockSize() const { return FBlockSize; }
    TZEVCipherDirection Direction() const { return FDirection; }
    // Enciphers or deciphers `count` bytes in place; count is a multiple of the block size.
    void Process(uint8_t* data, qsizetype count);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
    int FBlockSize = 16;
    TZEVCipherDirection FDirection;
};

// Called after blocks with the number of source bytes consumed so far; set cancel to stop
// (the stream operation then raises "Operation cancelled").
using TZEVBlockProgress = std::function<void(int64_t position, bool& cancel)>;

// The block-stream convention from the source's current position to its end.
void CipherStream(TZEVBlockCipher& cipher, QIODevice& source, QIODevice& target,
                  const TZEVBlockProgress& progress = {});
QByteArray CipherBuffer(TZEVBlockCipher& cipher, const QByteArray& data);

QString BufferToHex(const void* buffer, qsizetype count);
QByteArray MD5OfString(const QByteArray& text);
QString MD5HexOfString(const QByteArray& text);

// The suite's own digest: a key of `size` bytes (1..256) from a passphrase of any length.
QByteArray MixDigest(const QByteArray& data, int size);
QByteArray KeyFromMixDigest(const QByteArray& passphrase, int size);
QByteArray KeyFromMD5(const QByteArray& passphrase);

// Enciphering: the cipher of the bytes by the block-stream convention, as Base64.
// Deciphering: Base64 decoded, then deciphered. Raises ECipherException on bad input.
QByteArray DESCipherString(const QByteArray& text, const QByteArray& key8, TZEVCipherDirection direction);
QByteArray AESCipherString(const QByteArray& text, const QByteArray& key, int keyLength,
                           TZEVCipherDirection direction);

// Base64 with the standard alphabet, "=" fill and no line breaks. Decoding raises
// ECipherException "Invalid Base64 Character" for a character that is not of the alphabet.
void Base64EncodeStream(QIODevice& source, QIODevice& target);
void Base64DecodeStream(QIODevice& source, QIODevice& target);
QByteArray Base64Encode(const QByteArray& data);
QByteArray Base64Decode(const QByteArray& text);
