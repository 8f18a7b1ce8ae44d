// The ZIP engine's one exception class, its message and code tables, and the texts of its
// default dialogs.
#pragma once
#include <QString>
#include <QVariantList>
#include <stdexcept>

class QObject;

// Raised with the engine's code (NativeError, 0..62); ErrorCode is the number of the message
// the code selects (0 for a code outside the table). The message names the archiver component
// (its objectName) when it has one and ends in " - Native error: " and the five-digit code.
class EZAException : public std::runtime_error {
public:
    explicit EZAException(int code, const QObject* archiver = nullptr);
    // args fill the "%s" and "%d" placeholders of the message text in order.
    EZAException(int code, const QObject* archiver, const QVariantList& args);

    // A failure of a system call: the errno value it left now is kept with the exception (a
    // failed write of an archive's file as TZABaseArchiver::WriteFailureErrno says it).
    static EZAException System(int code, const QObject* archiver = nullptr, const QVariantList& args = {});
    static EZAException System(int code, int systemError, const QObject* archiver = nullptr,
                               const QVariantList& args = {});

    int ErrorCode() const { return FErrorCode; }
    int NativeError() const { return FNativeError; }
    // The errno value of the failed system call (0 when none failed).
    int SystemError() const { return FSystemError; }
    QString Message() const { return QString::fromUtf8(what()); }

    // The whole message as the constructor builds it.
    static QString BuildMessage(int code, const QString& componentName, const QVariantList& args = {});

private:
    int FErrorCode;
    int FNativeError;
    int FSystemError = 0;
};

namespace zevb::zip {

constexpr int ZAMessageCount = 41;   // numbers 0..40; 38..40 are empty
constexpr int ZACodeCount = 63;      // codes 0..62

// The message text of a message number (empty outside 0..40).
QString ZAMessageText(int messageNumber);
// The message number a code selects; 0 for a code outside the table.
int ZAMessageNumberOfCode(int code);
// Fills the "%s" and "%d" placeholders (and "%%") of a text with the arguments in order.
QString FormatZAText(const QString& text, const QVariantList& args);

// Texts of the engine's default dialogs.
enum TZADialogText {
    dtOverwriteConfirm,  // destination, source
    dtPasswordCaption,   // entry name
    dtPasswordPrompt,
    dtProcessFailure,    // file name
    dtBlankDisk,         // disk number
    dtFirstDisk,
    dtLastDisk,
    dtLastDiskFileMissing, // file name
    dtMiddleDisk,        // disk number
    dtDiskFull           // required bytes, available bytes
};
// The (translated) dialog text with its placeholders filled.
QString ZADialogText(TZADialogText which, const QVariantList& args = {});

} // namespace zevb::zip
