// The password and file cipher: passwords stored in settings and profiles (DES under a key
// from the string passphrase, as Base64), and whole files (AES-128 under a key from the file
// passphrase, behind a clear header).
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class QFile;
class QIODevice;

class TZEVCrypt {
public:
    // phase 0 before the first block (position 0), 1 during the work, 2 after the last block.
    using TZEVCryptProgressEvent = std::function<void(TZEVCrypt* sender, int phase, bool& cancel, int64_t position)>;

    TZEVCrypt() = default;
    virtual ~TZEVCrypt() = default;
    TZEVCrypt(const TZEVCrypt&) = delete;
    TZEVCrypt& operator=(const TZEVCrypt&) = delete;

    void SetFileKey(const QByteArray& passphrase);
    void SetStringKey(const QByteArray& passphrase);

    // Empty in gives empty out; any failure gives the empty text.
    QString EncryptString(const QString& text) const;
    QString DecryptString(const QString& text) const;

    // 0 on success, 5 on any failure (cancellation included). Paths are the suite's form. The
    // destination is replaced atomically by a complete result only; on failure it stays as
    // it was (or absent).
    virtual int EncryptFile(const QString& source, const QString& destination, const QByteArray& header);
    virtual int DecryptFile(const QString& source, const QString& destination, int headerLength);
    // EncryptFile of a source open for reading (read from its start).
    int EncryptOpenFile(QIODevice& source, const QString& destination, const QByteArray& header);
    // DecryptFile of a source open for reading (read from its start).
    int DecryptOpenFile(QIODevice& source, const QString& destination, int headerLength);
    // Opens source for reading as the file operations do: below a folder held for a job
    // (platform::OpenNamedInHeld) a link at its name is not followed.
    static bool OpenSource(QFile& file, const QString& source);

    TZEVCryptProgressEvent OnProgress;
    // The header read back by the last DecryptFile, up to its first zero byte.
    QByteArray HeaderText() const { return FHeaderText; }
    int64_t SourceSize() const { return FSourceSize; }
    int OperationKind() const { return FKind; }
    // The failure text of the last file operation ("Invalid file format", "Operation cancelled", ...).
    QString LastError() const { return FLastError; }
    // The errno of the destination's failing step in the last file operation (a write the disk
    // refused); 0 when it failed elsewhere (the source, the key, a cancel).
    int LastErrorNumber() const { return FLastErrno; }

private:
    // opened: the source open already, else source is opened by its path.
    int Run(const QString& source, QIODevice* opened, const QString& destination, bool encipher,
            const QByteArray& header, int headerLength);

    QByteArray FFilePassphrase;
    QByteArray FStringPassphrase;
    int64_t FSourceSize = 0;
    int FKind = 0;
    QByteArray FHeaderText;
    QByteArray FStringKey = QByteArray(8, '\0');
    QByteArray FFileKey = QByteArray(16, '\0');
    QString FLastError;
    int FLastErrno = 0;
};

// The built-in passphrases and passwords of the suite, in one place. They are settings: the
// defaults are the values every stored file of the suite was written with.
struct TZEVBuiltInKeys {
    QByteArray StringPassphrase = "QTRWMFYHNV";
    QByteArray FilePassphrase = "QTRWMFYHNV7";
    // Every catalog database is created with it.
    QByteArray CatalogPassword = "PRYQMOV";
    // The bootstrap settings file is enciphered with it.
    QByteArray BootstrapPassword = "HUNVQEPOLXAT";
    // The remote agent's login until a caller sets the real password.
    QByteArray RemoteAgentPassword = "kvqzmwtp";
    // Plug-in definition files ("*.zbp") are enciphered with it.
    QByteArray PluginDefinitionPassword = "DXOEZAJTCUR3";
    // A job hands it to a plug-in for the exchange file list of a plug-in item.
    QByteArray PluginExchangeListPassword = "TOWBL";
};
TZEVBuiltInKeys& BuiltInKeys();

// The program's cipher object, keyed from BuiltInKeys() (file key first, then string key) on
// first use.
TZEVCrypt& GlobalCrypt();
