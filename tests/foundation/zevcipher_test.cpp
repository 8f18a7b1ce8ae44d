/*
 * Tests block ciphers, Base64, digests and the encryption of strings and files, using known
 * answers, round trips and failure paths. The lower tests drive TZEVBlockCipher through
 * CipherBuffer and CipherStream in memory; the upper ones drive TZEVCrypt, with files kept in a
 * temporary directory per test. Both rest on one layout: the data always ends in an extra or
 * part-filled block whose last byte counts the data bytes in it, 0 to 15. The lower layer reports
 * failure by throwing ECipherException, the file methods of TZEVCrypt by returning 5 and setting
 * LastError.
 */
#include "zevcipher.h"
#include "zevcrypt.h"
#include "testfiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zevcipher_test {

namespace {

QByteArray FromHex(const char* hex) { return QByteArray::fromHex(hex); }

using testfiles::ReadAll;
using testfiles::WriteFile;

// The i >> 8 term keeps the data from repeating every 256 bytes: byte 0 is 0 but byte 256 is 1. A
// block written at the wrong offset therefore tends to show up in a comparison.
QByteArray Pattern(int size)
{
    QByteArray d(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        d[i] = char((i * 31 + (i >> 8)) & 0xFF);
    return d;
}

} // namespace

TEST(Cipher, KnownAnswerBlocks)
{
    // FIPS 46 worked example and FIPS-197 appendix C.1.
    TZEVBlockCipher des(TZEVBlockCipher::algDES, FromHex("133457799BBCDFF1"), cdEncipher);
    QByteArray block = FromHex("0123456789ABCDEF");
    // Process works in place, so the same array holds the plaintext before the call and the
    // ciphertext after it.
    des.Process(reinterpret_cast<uint8_t*>(block.data()), 8);
    EXPECT_EQ(block.toHex().toUpper(), "85E813540F0AB405");

    TZEVBlockCipher aes(TZEVBlockCipher::algAES, FromHex("000102030405060708090a0b0c0d0e0f"), cdEncipher);
    block = FromHex("00112233445566778899aabbccddeeff");
    aes.Process(reinterpret_cast<uint8_t*>(block.data()), 16);
    EXPECT_EQ(block.toHex(), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(Cipher, BlockStreamConvention)
{
    const QByteArray key = FromHex("000102030405060708090a0b0c0d0e0f");
    // The sizes sit on and next to the 16-byte block edge and 65536, where a loop that works in
    // pieces is most likely to go wrong.
    for (int size : {0, 1, 15, 16, 17, 65535, 65536, 65537, 200000}) {
        SCOPED_TRACE(size);
        const QByteArray plain = Pattern(size);
        TZEVBlockCipher enc(TZEVBlockCipher::algAES, key, cdEncipher);
        const QByteArray cipher = CipherBuffer(enc, plain);
        // A full last block still gains another one: 15 bytes give 16, while 16 bytes give 32 and
        // empty input gives 16.
        EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16);
        TZEVBlockCipher dec(TZEVBlockCipher::algAES, key, cdDecipher);
        EXPECT_EQ(CipherBuffer(dec, cipher + "xyz"), plain); // bytes after the last block are ignored
    }
}

TEST(Cipher, DecipheringBadInputFails)
{
    const QByteArray key = FromHex("000102030405060708090a0b0c0d0e0f");
    TZEVBlockCipher dec(TZEVBlockCipher::algAES, key, cdDecipher);
    // Even empty plaintext enciphers to 16 bytes, so 15 bytes can't be a complete message.
    EXPECT_THROW(CipherBuffer(dec, QByteArray(15, 'x')), ECipherException);

    // A last block naming 16 or more bytes (wrong key) fails and writes nothing of it.
    TZEVBlockCipher enc(TZEVBlockCipher::algAES, key, cdEncipher);
    // The second block ends in 200. Once the real tail block is cut off, deciphering takes this
    // second block as the last one and reads 200 as its count, which is outside 0 to 15.
    QByteArray bogus(32, '\0');
    bogus[31] = char(200);
    const QByteArray cipher = CipherBuffer(enc, bogus).left(32); // two whole blocks, no tail
    QByteArray in = cipher, out;
    QBuffer s(&in), t(&out);
    s.open(QIODevice::ReadOnly);
    t.open(QIODevice::WriteOnly);
    TZEVBlockCipher dec2(TZEVBlockCipher::algAES, key, cdDecipher);
    // A try block is used instead of EXPECT_THROW so that the message can be checked too.
    try {
        CipherStream(dec2, s, t);
        FAIL() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.Message(), "Invalid file format");
    }
    // The first block had already gone out when the second was rejected, so a stream keeps partial
    // output. DecryptFile, tested further down, leaves its target alone instead.
    EXPECT_EQ(out, bogus.left(16));
}

TEST(Cipher, Base64)
{
    const struct { const char* plain; const char* text; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.text);
        EXPECT_EQ(Base64Decode(c.text), c.plain);
    }
    // 100000 is 3 * 33333 + 1, so the long text also ends in a padded group.
    const QByteArray big = Pattern(100000);
    EXPECT_EQ(Base64Decode(Base64Encode(big)), big);
    EXPECT_EQ(Base64Encode(big), big.toBase64());
    // In turn: a character outside the alphabet, a line break, another foreign character, and data
    // after the padding. Line breaks are not skipped, so wrapped Base64 is rejected.
    for (const char* bad : {"Zm9v!A==", "Zm9v\nYg==", "Zm:v", "Zg==Zg=="}) {
        SCOPED_TRACE(bad);
        try {
            Base64Decode(bad);
            FAIL() << "accepted";
        } catch (const ECipherException& e) {
            EXPECT_EQ(e.Message(), "Invalid Base64 Character");
        }
    }
}

TEST(Cipher, DigestsAndKeys)
{
    // MD5HexOfString returns upper-case text, while KeyFromMD5 returns the 16 raw digest bytes,
    // ready to be a 128-bit key.
    EXPECT_EQ(MD5HexOfString("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(KeyFromMD5("abc").toHex().toUpper(), "900150983CD24FB0D6963F7D28E17F72");
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(BufferToHex(bytes, 4), "000FA5FF");
}

TEST(Cipher, MixDigestIsStableAndSpreads)
{
    // Stored passwords and XML file keys depend on these exact values.
    const QByteArray k256 = MixDigest("QTRWMFYHNV", 256);
    EXPECT_EQ(k256.size(), 256);
    // A shorter digest is a prefix of a longer one, so the requested length must not influence the
    // bytes.
    EXPECT_EQ(MixDigest("QTRWMFYHNV", 16), k256.left(16));
    EXPECT_THROW(MixDigest("x", 0), ECipherException);
    EXPECT_THROW(MixDigest("x", 257), ECipherException);

    // Inputs that differ only where the fill or the length could hide them all give other keys.
    const QList<QByteArray> inputs = {"", "a", "A", "b", "ab", "ba", QByteArray("a\x80", 2),
        QByteArray("a\x80\x5a", 3), "abcdefgh", "abcdefghi", QByteArray(256, 'x'), QByteArray(257, 'x'),
        QByteArray(8, '\0'), QByteArray(16, '\0')};
    QSet<QByteArray> keys;
    for (const QByteArray& in : inputs)
        keys.insert(MixDigest(in, 16));
    // The set drops duplicates, so equal counts mean that no two inputs share a key.
    EXPECT_EQ(keys.size(), inputs.size());
}

TEST(Cipher, MixDigestGoldenValues)
{
    // Round trips would still pass if the mixing changed on both sides; only fixed bytes reveal
    // that.
    EXPECT_EQ(MixDigest("QTRWMFYHNV", 8).toHex(), "4cdd5bce5ca17ce6");
    EXPECT_EQ(MixDigest("", 16).toHex(), "851a040a8c97f2eba1a167377bf14959");
}

TEST(Crypt, PasswordStrings)
{
    TZEVCrypt c;
    c.SetStringKey("QTRWMFYHNV");
    EXPECT_EQ(c.EncryptString(""), "");
    EXPECT_EQ(c.DecryptString(""), "");
    // The lengths fit 8-byte blocks: 3 bytes fill one block, 8 bytes in Base64 make 12 characters.
    // The 8-character password needs a second block, and 16 bytes make 24 characters.
    EXPECT_EQ(c.EncryptString("abc").size(), 12);
    EXPECT_EQ(c.EncryptString("12345678").size(), 24);
    for (const QString& pw : {QStringLiteral("abc"), QStringLiteral("12345678"), QStringLiteral("pässwörd €"),
                              QStringLiteral("пароль"), QString(100, QLatin1Char('z'))})
        EXPECT_EQ(c.DecryptString(c.EncryptString(pw)), pw);
    // Base64Decode throws on such text, but DecryptString answers with an empty string.
    EXPECT_EQ(c.DecryptString("not base64!"), "");
    EXPECT_EQ(c.DecryptString("QUJD"), ""); // shorter than one block

    // Another key: no error from the cipher, but not the password either.
    TZEVCrypt other;
    other.SetStringKey("other");
    EXPECT_NE(other.DecryptString(c.EncryptString("secret")), "secret");
}

TEST(Crypt, FileMatchesAesEcbWithTail)
{
    QTemporaryDir dir;
    const QString plainPath = dir.filePath("plain.bin"), encPath = dir.filePath("enc.bin"),
                  decPath = dir.filePath("dec.bin");
    // 300005 is 18750 * 16 + 5, so the last block carries 5 data bytes.
    const QByteArray plain = Pattern(300000 + 5);
    WriteFile(plainPath, plain);

    TZEVCrypt c;
    c.SetFileKey("QTRWMFYHNV7");
    QList<int> phases;
    QList<int64_t> positions;
    // The callback leaves the cancel flag untouched, so the work runs to its end.
    c.OnProgress = [&](TZEVCrypt*, int phase, bool&, int64_t pos) {
        phases << phase;
        positions << pos;
    };
    const QByteArray header = "ZE01ABCDEF01";
    ASSERT_EQ(c.EncryptFile(plainPath, encPath, header), 0);
    EXPECT_EQ(phases.first(), 0);
    EXPECT_EQ(phases.last(), 2);
    EXPECT_TRUE(phases.contains(1));
    // Progress counts plaintext bytes, without the header or the fill of the last block.
    EXPECT_EQ(positions.last(), plain.size());

    const QByteArray enc = ReadAll(encPath);
    // 12 header bytes plus 18751 blocks of 16 make 300028.
    ASSERT_EQ(enc.size(), header.size() + (plain.size() / 16 + 1) * 16);
    EXPECT_TRUE(enc.startsWith(header));

    // The openssl command line reads the same blocks under the MD5 key of the passphrase.
    WriteFile(dir.filePath("body.bin"), enc.mid(header.size()));
    QProcess p;
    // With -nopad openssl returns the last block whole; otherwise it would take the count byte for
    // its own padding. -K passes the key as hex, with no derivation. The test needs openssl on the
    // search path.
    p.start("openssl", {"enc", "-d", "-aes-128-ecb", "-nopad", "-K", QString(KeyFromMD5("QTRWMFYHNV7").toHex()),
                        "-in", dir.filePath("body.bin"), "-out", dir.filePath("ossl.bin")});
    // False also when the program could not be started.
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray ossl = ReadAll(dir.filePath("ossl.bin"));
    ASSERT_EQ(ossl.size(), enc.size() - header.size());
    EXPECT_EQ(ossl.left(plain.size()), plain);
    EXPECT_EQ(ossl.at(ossl.size() - 1), char(plain.size() % 16));

    ASSERT_EQ(c.DecryptFile(encPath, decPath, header.size()), 0);
    EXPECT_EQ(ReadAll(decPath), plain);
    EXPECT_EQ(c.HeaderText(), header);
}

TEST(Crypt, FileFailures)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src"), dst = dir.filePath("dst");
    TZEVCrypt c;
    c.SetFileKey("k");

    // An empty file gives header + one block.
    WriteFile(src, {});
    ASSERT_EQ(c.EncryptFile(src, dst, "HDR"), 0);
    EXPECT_EQ(ReadAll(dst).size(), 3 + 16);

    // Fewer than 16 bytes after the header.
    WriteFile(src, QByteArray("HDR\0", 4) + QByteArray(15, 'x'));
    // The header is 4 bytes including its zero byte, which leaves 15, one short of a block.
    EXPECT_EQ(c.DecryptFile(src, dst, 4), 5);
    EXPECT_EQ(c.LastError(), "Invalid file format");
    // The header is readable even though deciphering failed, and its text leaves out the closing
    // zero byte.
    EXPECT_EQ(c.HeaderText(), "HDR");

    // Cancel before the first block writes nothing: no destination where there was none.
    WriteFile(src, Pattern(1000));
    QFile::remove(dst);
    c.OnProgress = [](TZEVCrypt*, int phase, bool& cancel, int64_t) { cancel = phase == 0; };
    EXPECT_EQ(c.EncryptFile(src, dst, "HDR"), 5);
    EXPECT_EQ(c.LastError(), "Operation cancelled");
    EXPECT_FALSE(QFile::exists(dst));
    // Cleared so that the next failure can only come from the missing source.
    c.OnProgress = nullptr;

    // A missing source.
    EXPECT_EQ(c.EncryptFile(dir.filePath("missing"), dst, ""), 5);
    EXPECT_FALSE(QFile::exists(dst));
    // QDir::Hidden lists dot files too, so a leftover temporary file would appear here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"src"}) << "no debris";
}

TEST(Crypt, FailedDecipheringLeavesTheTargetAsItWas)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain"), enc = dir.filePath("enc"), target = dir.filePath("target");
    TZEVCrypt c;
    c.SetFileKey("right");
    WriteFile(plain, Pattern(600000 + 7));
    ASSERT_EQ(c.EncryptFile(plain, enc, QByteArray("HDR\0", 4)), 0);
    const QByteArray sealed = ReadAll(enc);
    const QByteArray old = "the target as it was\n";
    // Checks both promises of a failed run: the target keeps its old bytes, and no file whose name
    // starts with a dot stays behind.
    auto expectUntouched = [&](const char* what) {
        EXPECT_EQ(ReadAll(target), old) << what;
        EXPECT_TRUE(QDir(dir.path()).entryList({".*"}, QDir::Files | QDir::Hidden).isEmpty()) << what << ": no debris";
    };

    // Damaged and short sources: cut inside the first block, inside the last block, and a
    // damaged last block (here its count byte comes out of range).
    QByteArray badCount = sealed;
    // Changing one enciphered byte scrambles the whole deciphered block. Another key or plaintext
    // could bring the count back into 0 to 15, so recheck this case if either changes.
    badCount[badCount.size() - 1] = char(badCount.at(badCount.size() - 1) ^ 0x5A);
    // Cutting 9 bytes leaves 7 stray ones, which are ignored, so the block before them counts as
    // the last. It holds plain data ending in pattern byte 599999, which is 72 and no valid count.
    for (const auto& [what, data] : std::initializer_list<std::pair<const char*, QByteArray>>{
             {"header only", sealed.left(4)}, {"one byte short of a block", sealed.left(4 + 15)},
             {"cut in the last block", sealed.left(sealed.size() - 9)}, {"damaged last block", badCount}}) {
        WriteFile(target, old);
        WriteFile(dir.filePath("src"), data);
        EXPECT_EQ(c.DecryptFile(dir.filePath("src"), target, 4), 5) << what;
        expectUntouched(what);
    }

    // Wrong keys: those whose last block names an impossible count fail and write nothing.
    int refused = 0;
    // A wrong key yields a practically random count byte, and 16 of 256 values are valid, so about
    // one key in sixteen gets through with meaningless output. Those are skipped.
    for (int i = 0; i < 16; ++i) {
        TZEVCrypt wrong;
        wrong.SetFileKey("wrong" + QByteArray::number(i));
        WriteFile(target, old);
        if (wrong.DecryptFile(enc, target, 4) == 0)
            continue;
        ++refused;
        EXPECT_EQ(wrong.LastError(), "Invalid file format");
        expectUntouched("wrong key");
    }
    // About 15 refusals are expected; 8 leaves wide room while still proving the check works.
    EXPECT_GE(refused, 8);

    // The right key replaces the target.
    ASSERT_EQ(c.DecryptFile(enc, target, 4), 0);
    EXPECT_EQ(ReadAll(target), ReadAll(plain));
    // A cancel in the middle leaves it as it was.
    WriteFile(target, old);
    // Phase 1 is reported while blocks are being processed, so this cancel comes after work has
    // begun, unlike the phase 0 cancel in FileFailures.
    c.OnProgress = [](TZEVCrypt*, int phase, bool& cancel, int64_t) { cancel = phase == 1; };
    EXPECT_EQ(c.DecryptFile(enc, target, 4), 5);
    expectUntouched("cancelled");
}

TEST(Crypt, GlobalUsesBuiltInKeys)
{
    TZEVCrypt c;
    c.SetFileKey("QTRWMFYHNV7");
    c.SetStringKey("QTRWMFYHNV");
    // Text sealed by a separately keyed object opens with the global one, so both hold the same
    // string key. The file passphrase is compared only as text below.
    EXPECT_EQ(GlobalCrypt().DecryptString(c.EncryptString("pw")), "pw");
    EXPECT_EQ(BuiltInKeys().StringPassphrase, "QTRWMFYHNV");
    EXPECT_EQ(BuiltInKeys().FilePassphrase, "QTRWMFYHNV7");
}

} // namespace zevcipher_test
