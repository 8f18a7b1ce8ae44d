/*
 * Enciphers short texts into printable strings and whole files behind an unciphered header, each
 * under its own key. The four file entry points differ only in how the source is given and in
 * direction, and meet in Run, which drives source, cipher and destination and turns exceptions
 * into a return code plus stored error details. Keys must be set before use; GlobalCrypt does this
 * from BuiltInKeys on its first call. Run stores its results in the object, so the next run
 * overwrites them.
 */
#include "zevcrypt.h"

#include "codepage.h"
#include "paths.h"
#include "zevcipher.h"
#include "zevsafefile.h"
#include "platform/heldfolder.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <memory>

void TZEVCrypt::SetFileKey(const QByteArray& passphrase)
{
    FFilePassphrase = passphrase;
    FFileKey = KeyFromMD5(passphrase);
}

// The derived key is 8 bytes long, the DES key size. Texts stored under an earlier passphrase no
// longer decipher properly after this call.
void TZEVCrypt::SetStringKey(const QByteArray& passphrase)
{
    FStringPassphrase = passphrase;
    FStringKey = KeyFromMixDigest(passphrase, 8);
}

// Clear passwords are enciphered as UTF-8. Deciphered bytes that are not valid UTF-8 come from
// an 8-bit writer and are read in the system code page.
QString TZEVCrypt::EncryptString(const QString& text) const
{
    if (text.isEmpty())
        return {};
    try {
        // The cipher result is plain ASCII Base64, so Latin-1 carries it without loss. An
        // exception ends as an empty text, which a caller can tell from success only because empty
        // input was handled above.
        return QString::fromLatin1(DESCipherString(text.toUtf8(), FStringKey, cdEncipher));
    } catch (const std::exception&) {
        return {};
    }
}

QString TZEVCrypt::DecryptString(const QString& text) const
{
    if (text.isEmpty())
        return {};
    try {
        const QByteArray clear = DESCipherString(text.toLatin1(), FStringKey, cdDecipher);
        // Stateless makes a sequence cut off at the end count as an error instead of being held
        // back for a next call, so such bytes also reach the code page fallback.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString s = utf8(clear);
        if (!utf8.hasError())
            return s;
        return zevb::platform::FromAnsi(clear);
    } catch (const std::exception&) {
        return {};
    }
}

int TZEVCrypt::EncryptFile(const QString& source, const QString& destination, const QByteArray& header)
{
    return Run(source, nullptr, destination, true, header, 0);
}

int TZEVCrypt::EncryptOpenFile(QIODevice& source, const QString& destination, const QByteArray& header)
{
    return Run(QString(), &source, destination, true, header, 0);
}

int TZEVCrypt::DecryptFile(const QString& source, const QString& destination, int headerLength)
{
    return Run(source, nullptr, destination, false, {}, headerLength);
}

int TZEVCrypt::DecryptOpenFile(QIODevice& source, const QString& destination, int headerLength)
{
    return Run(QString(), &source, destination, false, {}, headerLength);
}

bool TZEVCrypt::OpenSource(QFile& file, const QString& source)
{
    // A file below a folder held for a job is opened without following a link at its name.
    const int fd = zevb::platform::OpenNamedInHeld(zevb::platform::NativePath(source), O_RDONLY);
    // Once open succeeds, the QFile owns the descriptor and closes it; otherwise it is still ours
    // to close.
    if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        ::close(fd);
    return file.isOpen();
}

int TZEVCrypt::Run(const QString& source, QIODevice* opened, const QString& destination, bool encipher,
                   const QByteArray& header, int headerLength)
{
    FKind = encipher ? 0 : 1;
    FLastError.clear();
    FLastErrno = 0;
    QFile file;
    QIODevice& src = opened ? *opened : static_cast<QIODevice&>(file);
    // The destination is replaced only by a complete result: a wrong key, a damaged or short
    // source or a cancel leaves the file that was there as it was.
    TZEVSafeFileDevice dst(zevb::platform::NativePath(destination));
    try {
        // Rewinding lets a caller read the header first and then pass the same device. A
        // sequential device cannot seek and fails here.
        if (opened ? !src.seek(0) : !OpenSource(file, source))
            throw ECipherException(opened ? src.errorString() : QString::fromLocal8Bit(std::strerror(errno)));
        if (!dst.Open())
            throw ECipherException(dst.ErrorText());
        FSourceSize = src.size();
        bool cancel = false;
        if (OnProgress) {
            OnProgress(this, 0, cancel, 0);
            if (cancel)
                throw ECipherException(QStringLiteral("Operation cancelled"));
        }
        if (encipher) {
            if (!header.isEmpty() && dst.write(header) != header.size())
                throw ECipherException(dst.errorString());
        } else {
            // A negative length counts as 0. The read also moves the source past the clear header,
            // so deciphering starts at the first cipher byte.
            const QByteArray h = src.read(qMax(0, headerLength));
            if (h.size() != qMax(0, headerLength))
                throw ECipherException(QStringLiteral("Invalid file format"));
            // A header padded with zeros loses its padding: the bytes "ab", 0, 0 give "ab".
            const qsizetype zero = h.indexOf('\0');
            FHeaderText = zero < 0 ? h : h.left(zero);
        }
        TZEVBlockCipher cipher(TZEVBlockCipher::algAES, FFileKey, encipher ? cdEncipher : cdDecipher);
        int64_t reported = 0;
        CipherStream(cipher, src, dst, [&](int64_t position, bool& stop) {
            // Reports come only after more than 262144 further bytes: position 262144 is still
            // silent, a later one reports and becomes the new base.
            if (OnProgress && position - reported > 0x40000) {
                reported = position;
                OnProgress(this, 1, stop, src.pos());
            }
        });
        if (OnProgress) {
            OnProgress(this, 2, cancel, src.pos());
        }
        // Must stay the last step that can fail: every throw above skips it, leaving the
        // destination uncommitted.
        if (!dst.Commit())
            throw ECipherException(dst.ErrorText());
        return 0;
    } catch (const std::exception& e) {
        FLastError = QString::fromUtf8(e.what());
        FLastErrno = dst.ErrorNumber();
        return 5;
    }
}

TZEVBuiltInKeys& BuiltInKeys()
{
    static TZEVBuiltInKeys keys;
    return keys;
}

TZEVCrypt& GlobalCrypt()
{
    // Never deleted, so the reference stays valid during program exit. Later changes to
    // BuiltInKeys do not reach this object, as its keys are derived once.
    static TZEVCrypt* crypt = [] {
        auto* c = new TZEVCrypt;
        c->SetFileKey(BuiltInKeys().FilePassphrase);
        c->SetStringKey(BuiltInKeys().StringPassphrase);
        return c;
    }();
    return *crypt;
}
