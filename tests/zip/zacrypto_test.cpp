/*
 * Checks the ciphers of encrypted zip entries, both AES and the older PKWARE one. The first tests
 * compare key derivation and HMAC with known results and send data through the AES and PKWARE code
 * and back. The interop tests then exchange whole entries with unzip, zip, 7z and Python. Most AES
 * tests go through AesEncrypt, which lays out an entry as header, data and authentication code,
 * and AesDecrypt, which takes that layout apart in the same order.
 */
#include "zacrypto.h"
#include "ziptestutil.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

namespace zacrypto_test {

using namespace zevb::zip;
using namespace ziptest;

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// A linear congruential generator with a fixed start, so each run gets the same bytes. The byte is
// taken from bits 16 to 23, because the low bits of such a generator repeat after a short period.
// The first x is 3554416254, which gives the byte 0xDC.
QByteArray SampleData(int size)
{
    QByteArray data(size, '\0');
    uint32_t x = 12345;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 16);
    }
    return data;
}

uint32_t Crc(const QByteArray& data)
{
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// Encrypts data as a whole entry: header, data, code.
QByteArray AesEncrypt(TAESCryptoTransform& t, const QByteArray& password, QByteArray data)
{
    // SetPassword sets up salt and keys, so it comes before the first piece, and the code is
    // fetched after the last one because it covers the enciphered bytes. The data comes in by
    // value, which leaves the caller's plain text alone for comparing.
    t.SetTransformMode(tmEncrypt);
    t.SetPassword(password);
    // Pieces of odd sizes: the key stream runs on across calls.
    for (qsizetype at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1)
        t.EncryptBuffer(reinterpret_cast<uint8_t*>(data.data()) + at, std::min(piece, data.size() - at));
    return t.GetHeader() + data + t.GetAuthCode();
}

// The defaults describe failure, so an early return from AesDecrypt reads as a refused password
// and a failed check.
struct Decrypted {
    bool passwordAccepted = false;
    bool finalCheckFailed = true;
    QByteArray data;
};

// Expects the bare payload of an entry. It goes on after a refused password, so a test can look at
// the password check and the final check separately. storedCrc matters for version 1 only.
Decrypted AesDecrypt(int keyBits, int version, const QByteArray& password, const QByteArray& payload,
                     uint32_t storedCrc = 0)
{
    TAESCryptoTransform t(keyBits, 0, version);
    t.SetTransformMode(tmDecrypt);
    QBuffer stream;
    stream.setData(payload);
    stream.open(QIODevice::ReadOnly);
    Decrypted r;
    if (!t.ReadHeader(stream, 0))
        return r;
    // The keys depend on the salt, so the header has to be read before the password is set.
    t.SetPassword(password);
    r.passwordAccepted = t.CheckPassword(password);
    // What lies between header and code: of a 33-byte AES-256 payload, 33 - 18 - 10 = 5 bytes. It
    // also leaves the stream at the code for ReadAuthCode.
    r.data = stream.read(payload.size() - t.GetHeaderSize() - t.GetAuthCodeSize());
    t.DecryptBuffer(reinterpret_cast<uint8_t*>(r.data.data()), r.data.size());
    if (!t.ReadAuthCode(stream))
        return r;
    r.finalCheckFailed = t.FinalCheckFailed(Crc(r.data), storedCrc);
    return r;
}

} // namespace

// The expected text sets how many bytes are asked for. The cases thus cover a single SHA-1 block
// (20 bytes), output cut short (16), and output joined from several blocks (25 and 66). The 66
// bytes are two AES-256 keys of 32 and the verifier of 2. Inputs with a zero byte inside give
// their length, as they would otherwise end there.
TEST(ZACrypto, Pbkdf2HmacSha1KnownVectors)
{
    struct Case { QByteArray password; QByteArray salt; int iterations; const char* expected; };
    const Case cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
        // A password longer than the hash block (hashed first) and the key material of AES-256.
        {QByteArray(100, 'x') + "long", QByteArray("\x01\x02salt-16-bytes!!"), 1000,
         "0677be79d4b90e75a514cc603eaa6feea532e3a5fa631de690d6e70a44173840615da3b22a6a811e1659cc709542563dec62fd0fb33f"
         "42d89b03de0f36668c3da2f6"},
        {"bench-Pw 1", Hex("000102030405060708090a0b0c0d0e0f"), 1000,
         "085d2b128c5a1fe2b7793db899f54e181c95eda2439ed9aec27c4670fa127d2788da0aae1d1f7cd7ae221d2dfb5ed73b1a31fdc5f1"
         "3577a71cfd2325936227d65823"},
    };
    for (const Case& c : cases) {
        const QByteArray expected = Hex(c.expected);
        const TPBKDF2 generator(c.password, c.iterations, c.salt);
        EXPECT_EQ(generator.GetBytes(int(expected.size())).toHex(), expected.toHex()) << c.iterations;
        EXPECT_EQ(generator.Salt(), c.salt);
    }
    // Given a size instead of a salt, the generator makes its own, and a second one for the same
    // password must get another.
    const TPBKDF2 fresh("pw", 1000, 16);
    EXPECT_EQ(fresh.Salt().size(), 16);
    EXPECT_NE(fresh.Salt(), TPBKDF2("pw", 1000, 16).Salt());
}

TEST(ZACrypto, HmacSha1KnownVectors)
{
    TZAHmacSha1 hmac;
    hmac.Init(QByteArray(20, '\x0b'));
    const QByteArray hiThere("Hi There");
    hmac.Update(reinterpret_cast<const uint8_t*>(hiThere.constData()), hiThere.size());
    EXPECT_EQ(hmac.Final().toHex(), QByteArray("b617318655057264e28bc0b6fb378c8ef146be00"));

    // The same object is used again: Init has to clear what the first message left. The second
    // message goes in as 10 and 18 bytes, which must give the same result as one call.
    hmac.Init("Jefe");
    const QByteArray text("what do ya want for nothing?");
    hmac.Update(reinterpret_cast<const uint8_t*>(text.constData()), 10);
    hmac.Update(reinterpret_cast<const uint8_t*>(text.constData()) + 10, text.size() - 10);
    EXPECT_EQ(hmac.Final().toHex(), QByteArray("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"));
}

TEST(ZACrypto, AesRoundTripSizesAndChecks)
{
    const QByteArray plain = SampleData(10000);
    for (int bits : {128, 192, 256}) {
        TAESCryptoTransform t(bits, 8);
        const QByteArray payload = AesEncrypt(t, "Secret", plain);
        // Salt plus verifier: 8 + 2 bytes for AES-128, 12 + 2 for AES-192 and 16 + 2 for AES-256.
        // The 10 in the next check is the code.
        EXPECT_EQ(t.GetHeaderSize(), bits / 16 + 2);
        EXPECT_EQ(payload.size(), plain.size() + bits / 16 + 2 + 10) << bits;
        EXPECT_NE(payload.mid(t.GetHeaderSize(), plain.size()), plain);

        const Decrypted good = AesDecrypt(bits, 2, "Secret", payload);
        EXPECT_TRUE(good.passwordAccepted);
        EXPECT_FALSE(good.finalCheckFailed);
        EXPECT_EQ(good.data, plain);

        // Differs from the right password by the case of one letter.
        EXPECT_FALSE(AesDecrypt(bits, 2, "secret", payload).passwordAccepted);

        QByteArray tampered = payload;
        // Byte 100 lies in the data for every key size, as the header has at most 18 bytes. The
        // verifier is untouched, so the password is still accepted and only the code can notice
        // the flipped bit.
        tampered[100] = char(tampered[100] ^ 1);
        const Decrypted bad = AesDecrypt(bits, 2, "Secret", tampered);
        EXPECT_TRUE(bad.passwordAccepted);
        EXPECT_TRUE(bad.finalCheckFailed);
    }
    // AES-256: 16 bytes of salt, 2 of verifier and 10 of code around the data.
    TAESCryptoTransform t256(256, 0);
    EXPECT_EQ(AesEncrypt(t256, "pw", QByteArray(5, 'x')).size(), 5 + 28);

    // AE-1: the CRC-32 is the final check.
    TAESCryptoTransform ae1(128, 0, 1);
    const QByteArray payload1 = AesEncrypt(ae1, "pw", plain);
    EXPECT_FALSE(AesDecrypt(128, 1, "pw", payload1, Crc(plain)).finalCheckFailed);
    // Data and code are intact and only the stored CRC differs, so this fails only if the CRC is
    // really compared.
    EXPECT_TRUE(AesDecrypt(128, 1, "pw", payload1, Crc(plain) ^ 1).finalCheckFailed);
}

// With equal passwords and key sizes only the salt can make the headers and keys differ.
TEST(ZACrypto, AesNewSaltForEveryPassword)
{
    TAESCryptoTransform a(256, 0), b(256, 0);
    a.SetPassword("same");
    b.SetPassword("same");
    EXPECT_EQ(a.GetHeader().size(), 18);
    EXPECT_NE(a.GetHeader(), b.GetHeader());
    EXPECT_NE(a.GetEncryptionKey(), b.GetEncryptionKey());
    // Reset must drop the password and the header, so nothing of one entry is carried into the
    // next.
    a.Reset();
    EXPECT_TRUE(a.GetPassword().isEmpty());
    EXPECT_TRUE(a.GetHeader().isEmpty());
}

// The bytes are the id 0x9901 and the size 7, both low byte first, the version, the letters AE,
// the key strength from 1 to 3 and the compression method. The method is kept here because the
// entry's own method field says 99.
TEST(ZACrypto, AesExtraField)
{
    EXPECT_EQ(TAESCryptoTransform(128, 8).GetExtraField().toHex(' '), QByteArray("01 99 07 00 02 00 41 45 01 08 00"));
    EXPECT_EQ(TAESCryptoTransform(192, 0).GetExtraField().toHex(' '), QByteArray("01 99 07 00 02 00 41 45 02 00 00"));
    EXPECT_EQ(TAESCryptoTransform(256, 12, 1).GetExtraField().toHex(' '), QByteArray("01 99 07 00 01 00 41 45 03 0c 00"));
}

// The verifier has only two bytes, so a wrong password can pass it by chance. The test makes that
// happen and checks that the authentication code still tells the two passwords apart.
TEST(ZACrypto, WrongPasswordWithMatchingVerifierIsCaughtByCode)
{
    // Two passwords whose verification values agree under one salt (found by search).
    const QByteArray salt = Hex("00112233445566778899aabbccddeeff").left(8);
    QHash<QByteArray, QByteArray> seen;
    QByteArray right, wrong;
    // Any two passwords that agree will do. Among 65536 possible values a pair usually turns up
    // after a few hundred tries, far below the limit of 20000.
    for (int i = 0; i < 20000 && right.isEmpty(); ++i) {
        const QByteArray password = "pw" + QByteArray::number(i);
        // For AES-128 the derived bytes are 16 of cipher key, 16 of authentication key and 2 of
        // verifier, 34 in all; the last two are kept.
        const QByteArray verifier = TPBKDF2(password, 1000, salt).GetBytes(34).right(2);
        if (seen.contains(verifier)) {
            right = seen.value(verifier);
            wrong = password;
        }
        seen.insert(verifier, password);
    }
    ASSERT_FALSE(right.isEmpty());

    // Encrypt under the chosen salt: read it as a header, then switch to encryption.
    const QByteArray verifier = TPBKDF2(right, 1000, salt).GetBytes(34).right(2);
    TAESCryptoTransform enc(128, 0);
    // The two passwords agree under this salt only, while setting a password for encryption would
    // draw a new one. Reading a prepared header brings the chosen salt in, and the later switch of
    // mode must keep the keys made from it.
    enc.SetTransformMode(tmDecrypt);
    QBuffer header;
    header.setData(salt + verifier);
    header.open(QIODevice::ReadOnly);
    ASSERT_TRUE(enc.ReadHeader(header, 0));
    enc.SetPassword(right);
    enc.SetTransformMode(tmEncrypt);
    QByteArray data = SampleData(300);
    const QByteArray plain = data;
    enc.EncryptBuffer(reinterpret_cast<uint8_t*>(data.data()), data.size());
    const QByteArray payload = salt + verifier + data + enc.GetAuthCode();

    const Decrypted withRight = AesDecrypt(128, 2, right, payload);
    EXPECT_TRUE(withRight.passwordAccepted);
    EXPECT_FALSE(withRight.finalCheckFailed);
    EXPECT_EQ(withRight.data, plain);

    const Decrypted withWrong = AesDecrypt(128, 2, wrong, payload);
    EXPECT_TRUE(withWrong.passwordAccepted); // the verifier matches by chance
    // The wrong password gives another authentication key, so the code does not fit the data.
    EXPECT_TRUE(withWrong.finalCheckFailed);
}

// Enciphering zero bytes yields the key stream itself, so the buffers can be compared and searched
// directly. The second run uses pieces of 1, 6, 11, 16 and so on up to 41 bytes, most of which end
// inside a 16-byte block.
TEST(ZACrypto, AesCtrStreamsAcrossCalls)
{
    const QByteArray key = Hex("000102030405060708090a0b0c0d0e0f");
    QByteArray whole(5000, '\0');
    TZAAesCtr one;
    one.Init(key);
    one.Process(reinterpret_cast<uint8_t*>(whole.data()), whole.size());
    QByteArray pieces(5000, '\0');
    TZAAesCtr many;
    many.Init(key);
    for (qsizetype at = 0, n = 1; at < pieces.size(); at += n, n = n % 37 + 5)
        many.Process(reinterpret_cast<uint8_t*>(pieces.data()) + at, std::min(n, pieces.size() - at));
    EXPECT_EQ(whole, pieces);
    // No block of key stream repeats (the counter moves on, also past 256 blocks).
    QSet<QByteArray> blocks;
    // 5000 bytes hold 312 whole blocks, enough for the counter to carry out of its lowest byte. A
    // counter that wrapped after 256 would repeat blocks and make the set smaller.
    for (int i = 0; i < whole.size() / 16; ++i)
        blocks.insert(whole.mid(i * 16, 16));
    EXPECT_EQ(blocks.size(), whole.size() / 16);
}

// Making the header also moves the keys on past it, so the data has to follow with the same keys
// object. The reading side does the same: it deciphers the header first and then the data.
TEST(ZACrypto, PkwareRoundTripAndHeader)
{
    const QByteArray plain = SampleData(1000);
    const uint32_t crc = Crc(plain);
    TZAPkKeys keys;
    const QByteArray header = PkMakeHeader(keys, "pw", crc);
    ASSERT_EQ(header.size(), PkHeaderSize);
    QByteArray data = plain;
    PkEncryptBuffer(keys, reinterpret_cast<uint8_t*>(data.data()), 0, data.size());
    EXPECT_NE(data, plain);

    QByteArray h = header;
    TZAPkKeys readKeys;
    PkInitKeysAndDecryptHeader(readKeys, "pw", reinterpret_cast<uint8_t*>(h.data()));
    // The header's last two bytes hold the upper half of the CRC. For a CRC of 0x12345678 they
    // would be 0x34 and 0x12.
    EXPECT_EQ(uint8_t(h[10]), uint8_t(crc >> 16));
    EXPECT_EQ(uint8_t(h[11]), uint8_t(crc >> 24));
    EXPECT_TRUE(PkHeaderMatches(reinterpret_cast<const uint8_t*>(h.constData()), 0, crc, 0));
    PkDecryptBuffer(readKeys, reinterpret_cast<uint8_t*>(data.data()), data.size());
    EXPECT_EQ(data, plain);

    // Bit 3 compares with the high byte of the DOS time instead.
    uint8_t check[PkHeaderSize] = {};
    check[11] = 0x7A;
    // The time 0x7A00 has the high byte 0x7A and matches when bit 3 is set. Without the bit the
    // top byte of the CRC counts: 0 does not match, 0x7A000000 does.
    EXPECT_TRUE(PkHeaderMatches(check, 0x0008, 0, 0x00007A00));
    EXPECT_FALSE(PkHeaderMatches(check, 0x0000, 0, 0x00007A00));
    EXPECT_TRUE(PkHeaderMatches(check, 0x0000, 0x7A000000, 0));

    // The ten random bytes differ between two headers of the same entry.
    TZAPkKeys other;
    EXPECT_NE(PkMakeHeader(other, "pw", crc), header);
}

// Entries enciphered here are read by Info-ZIP, Python and 7-Zip; entries they write are read here.
TEST(ZACryptoInterop, PkwareEntryWrittenHere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray plain = SampleData(7000);
    Entry e;
    e.name = "data.bin";
    e.crc = Crc(plain);
    e.uncompressedSize = uint32_t(plain.size());
    // Bit 0 marks the entry as encrypted. Bit 3 stays clear, so readers check the header against
    // the CRC and not the time, which fits how PkMakeHeader was called.
    e.flags = 1;
    TZAPkKeys keys;
    QByteArray data = plain;
    const QByteArray header = PkMakeHeader(keys, "Pass word", e.crc);
    PkEncryptBuffer(keys, reinterpret_cast<uint8_t*>(data.data()), 0, data.size());
    e.payload = header + data;
    const QString zip = dir.filePath(QStringLiteral("pk.zip"));
    ASSERT_TRUE(WriteFile(zip, BuildZip(e)));
    ASSERT_TRUE(WriteFile(dir.filePath(QStringLiteral("expected.bin")), plain));

    const ToolRun unzip = RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), QStringLiteral("-P"), QStringLiteral("Pass word"), zip});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.constData();
    const ToolRun sevenZip = RunTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pPass word"), zip});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output.constData();
    // Exit code 3 means that the data came out different; an error raised by zipfile ends the
    // script with another non-zero code.
    const ToolRun python = RunTool(QStringLiteral("/usr/bin/python3"),
                               {QStringLiteral("-c"),
                                QStringLiteral("import sys, zipfile\n"
                                               "z = zipfile.ZipFile(sys.argv[1])\n"
                                               "sys.exit(0 if z.read('data.bin', pwd=b'Pass word') == open(sys.argv[2], 'rb').read() else 3)"),
                                zip, dir.filePath(QStringLiteral("expected.bin"))});
    EXPECT_EQ(python.exitCode, 0) << python.output.constData();
    // A wrong password may pass the one-byte header check, but the data then fails its CRC, so 7z
    // reports an error either way.
    const ToolRun wrong = RunTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pother"), zip});
    EXPECT_NE(wrong.exitCode, 0);
}

TEST(ZACryptoInterop, PkwareEntryWrittenByInfoZip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray plain = SampleData(3000);
    ASSERT_TRUE(WriteFile(dir.filePath(QStringLiteral("in.bin")), plain));
    const QString zip = dir.filePath(QStringLiteral("iz.zip"));
    // Stored without compression (-0), so the deciphered payload can be compared with the plain
    // data and its length is known: 3000 + 12 bytes.
    const ToolRun made = RunTool(QStringLiteral("zip"), {QStringLiteral("-j"), QStringLiteral("-0"), QStringLiteral("-P"),
                                                     QStringLiteral("Secret"), zip, dir.filePath(QStringLiteral("in.bin"))});
    ASSERT_EQ(made.exitCode, 0) << made.output.constData();
    const Entry e = ParseFirstEntry(ReadFile(zip));
    ASSERT_EQ(e.flags & 1, 1);
    ASSERT_EQ(e.payload.size(), plain.size() + PkHeaderSize);

    QByteArray header = e.payload.left(PkHeaderSize);
    TZAPkKeys keys;
    PkInitKeysAndDecryptHeader(keys, "Secret", reinterpret_cast<uint8_t*>(header.data()));
    // The entry's own flags and time are passed on, because zip may set bit 3 and then takes the
    // check byte from the time.
    EXPECT_TRUE(PkHeaderMatches(reinterpret_cast<const uint8_t*>(header.constData()), e.flags, Crc(plain), e.dosDateTime));
    QByteArray data = e.payload.mid(PkHeaderSize);
    PkDecryptBuffer(keys, reinterpret_cast<uint8_t*>(data.data()), data.size());
    EXPECT_EQ(data, plain);

    // A wrong password fails the header check, or (one time in 256) gives data that fails the CRC.
    header = e.payload.left(PkHeaderSize);
    // Starts the keys afresh from the password and works on a new copy of the header, since the
    // call above deciphered its copy in place.
    PkInitKeysAndDecryptHeader(keys, "secret", reinterpret_cast<uint8_t*>(header.data()));
    if (PkHeaderMatches(reinterpret_cast<const uint8_t*>(header.constData()), e.flags, Crc(plain), e.dosDateTime)) {
        data = e.payload.mid(PkHeaderSize);
        PkDecryptBuffer(keys, reinterpret_cast<uint8_t*>(data.data()), data.size());
        EXPECT_NE(Crc(data), Crc(plain));
    }
}

TEST(ZACryptoInterop, AesEntryWrittenHere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 10000 bytes are 625 blocks, so a counter that carries differently from 7z's would garble the
    // data after the first 256.
    const QByteArray plain = SampleData(10000); // more than 256 blocks of key stream
    for (int bits : {128, 256}) {
        TAESCryptoTransform t(bits, 0);
        Entry e;
        e.name = "aes.bin";
        e.version = 51;
        e.flags = 1;
        // 99 says that the entry is AES-encrypted; the real method, 0 for stored, is in the extra
        // field.
        e.method = 99;
        e.crc = Crc(plain);
        e.uncompressedSize = uint32_t(plain.size());
        e.extra = t.GetExtraField();
        e.payload = AesEncrypt(t, "Secret", plain);
        const QString zip = dir.filePath(QStringLiteral("aes%1.zip").arg(bits));
        ASSERT_TRUE(WriteFile(zip, BuildZip(e)));
        const ToolRun ok = RunTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pSecret"), zip});
        EXPECT_EQ(ok.exitCode, 0) << bits << ok.output.constData();
        // AE-2 entries are checked by their code only: compare what comes out.
        const QString out = dir.filePath(QStringLiteral("out%1").arg(bits));
        const ToolRun extracted = RunTool(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-pSecret"),
                                                                  QStringLiteral("-o") + out, zip});
        EXPECT_EQ(extracted.exitCode, 0) << bits << extracted.output.constData();
        EXPECT_TRUE(ReadFile(out + QStringLiteral("/aes.bin")) == plain) << bits;
        const ToolRun wrong = RunTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-psecret"), zip});
        EXPECT_NE(wrong.exitCode, 0) << bits;
    }
}

TEST(ZACryptoInterop, AesEntryWrittenBy7Zip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray plain = SampleData(9000);
    ASSERT_TRUE(WriteFile(dir.filePath(QStringLiteral("in.bin")), plain));
    const struct { const char* method; int bits; } kinds[] = {{"AES128", 128}, {"AES192", 192}, {"AES256", 256}};
    for (const auto& kind : kinds) {
        const QString zip = dir.filePath(QStringLiteral("%1.zip").arg(QString::fromLatin1(kind.method)));
        // With -mx=0 the data is stored, so what AesDecrypt returns is the file itself and needs
        // no inflating.
        const ToolRun made = RunTool(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx=0"),
                                                        QStringLiteral("-mem=") + QString::fromLatin1(kind.method),
                                                        QStringLiteral("-pSecret"), zip, dir.filePath(QStringLiteral("in.bin"))});
        ASSERT_EQ(made.exitCode, 0) << made.output.constData();
        const Entry e = ParseFirstEntry(ReadFile(zip));
        ASSERT_EQ(e.method, 99);
        ASSERT_GE(e.extra.size(), 11);
        // Looked up by id and size instead of expected at the start, as other fields may stand
        // before it.
        const int at = e.extra.indexOf(QByteArray("\x01\x99\x07\x00", 4));
        ASSERT_GE(at, 0);
        // The strength byte follows id, size, version and the two letters, two bytes each. 128 /
        // 64 - 1 gives 1, and 192 and 256 bits give 2 and 3.
        EXPECT_EQ(int(uint8_t(e.extra[at + 8])), kind.bits / 64 - 1);
        // The version is taken from the entry because it decides the final check: version 1 also
        // needs the stored CRC, which is why e.crc is passed along below.
        const int version = int(Get16(e.extra, at + 4));

        const Decrypted good = AesDecrypt(kind.bits, version, "Secret", e.payload, e.crc);
        EXPECT_TRUE(good.passwordAccepted) << kind.method;
        EXPECT_FALSE(good.finalCheckFailed) << kind.method;
        EXPECT_EQ(good.data, plain) << kind.method;
        EXPECT_FALSE(AesDecrypt(kind.bits, version, "Secret!", e.payload, e.crc).passwordAccepted);
    }
}

} // namespace zacrypto_test
