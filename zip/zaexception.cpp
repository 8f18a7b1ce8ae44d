/*
 * Turns the engine's numeric codes into exceptions with readable text, and supplies the dialog
 * texts. A code selects a message number through one table, and that number selects an English
 * text from another; FormatZAText then fills in the arguments. Dialog texts skip the code table:
 * the enum value indexes them directly, and they are translated before being filled. The System
 * overloads build the same exception and add an errno value to it.
 */
#include "zaexception.h"

#include "ziparchiver.h"

#include <QCoreApplication>
#include <QObject>

#include <cerrno>

namespace zevb::zip {

namespace {

// The position in this table is the message number, which callers see as ErrorCode. Moving a text
// therefore means renumbering kCodeMessage as well.
const char* const kMessages[ZAMessageCount] = {
    "Unknown error",
    "Index out of bounds",
    "Invalid compression mode. Mode must be in [0-9] range",
    "Unexpected nil pointer",
    "Invalid size or check sum of file or unsupported compression format",
    "File name is blank. Specify appropriate file name",
    "File \"%s\" not found",
    "Archive is not open",
    "SFXStub property is not specified",
    "Cannot create file \"%s\"",
    "Cannot create directory \"%s\"",
    "Internal error. Update is not started",
    "Cannot open file \"%s\"",
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",
    "Cannot delete file \"%s\"",
    "In-memory archive can be created only",
    "File is open in read-only mode",
    "Invalid compressed size, rfs.size = %d, count = %d",
    "Invalid archive file.",
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",
    "Archive is open. You should close it beore performing this operation.",
    "Unable to create directory",
    "Cannot find Zip64 directory end record",
    "Cannot compress file '%s'. Zip64 mode is not enabled",
    "Cannot open archive file. Opening aborted or invalid file",
    "Write to stream error",
    "Cannot place SFX stub on volume. Volume size limit is too small",
    "Archive is damaged. Open failed",
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead of MakeSFX",
    "Archive already has SFX stub",
    "Multi-volume archive is not allowed for custom stream",
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add files several times",
    "Deflate64 compression method is not supported",
    "MakeSFX error",
    "Hashed list of file names is invalid",
    "Cannot delete folder \"%s\"",
    "File name is too long: \r\n\"%s\"",
    "Multiple transactions are not supported for multi-volume archives",
    "",
    "",
    "",
};

// Message number of each code 0..62.
const int kCodeMessage[ZACodeCount] = {
    0,  1,  1,  1,  1,  2,  3,  1,  4,  5,   // 0-9
    5,  6,  6,  7,  7,  6,  1,  8,  6,  9,   // 10-19
    10, 1,  11, 9,  1,  11, 13, 14, 15, 5,   // 20-29
    6,  6,  16, 12, 17, 18, 19, 20, 6,  21,  // 30-39
    22, 23, 6,  23, 24, 24, 25, 26, 27, 28,  // 40-49
    29, 30, 31, 6,  6,  32, 33, 27, 34, 34,  // 50-59
    35, 36, 37,                              // 60-62
};

// Indexed by the value of TZADialogText, so both must keep the same order. QT_TRANSLATE_NOOP only
// marks a text for extraction; the lookup happens in ZADialogText, whose context string must match
// the one here.
const char* const kDialogTexts[] = {
    QT_TRANSLATE_NOOP("ZipArchiver", "Overwrite file \"%s\" with \"%s\""),
    QT_TRANSLATE_NOOP("ZipArchiver", "Password for \"%s\""),
    QT_TRANSLATE_NOOP("ZipArchiver", "Enter password: "),
    QT_TRANSLATE_NOOP("ZipArchiver", "%s. File processing error, possibly disk is full"),
    QT_TRANSLATE_NOOP("ZipArchiver", "Please insert a blank disk #%d"),
    QT_TRANSLATE_NOOP("ZipArchiver", "Please insert the first disk"),
    QT_TRANSLATE_NOOP("ZipArchiver", "Please insert the last disk"),
    QT_TRANSLATE_NOOP("ZipArchiver", "File '%s' not found on inserted disk. Please insert last disk with required file"),
    QT_TRANSLATE_NOOP("ZipArchiver", "Please insert disk #%d"),
    QT_TRANSLATE_NOOP("ZipArchiver",
                      "Disk is full. Required free space: %d bytes, but available only: %d bytes. Clean the disk or find another blank disk"),
};

} // namespace

QString ZAMessageText(int messageNumber)
{
    if (messageNumber < 0 || messageNumber >= ZAMessageCount)
        return {};
    return QString::fromLatin1(kMessages[messageNumber]);
}

int ZAMessageNumberOfCode(int code)
{
    // The range test comes before the table access, so an unknown code falls back to message 0.
    // For example, code 20 gives 10, "Cannot create directory", while 63 gives 0.
    return code >= 0 && code < ZACodeCount ? kCodeMessage[code] : 0;
}

// Works in one pass over the text, so a "%s" inside an argument is copied as it is and never
// filled. Arguments are taken strictly by position, which means a translation must keep the
// placeholders in their original order. Surplus arguments are ignored.
QString FormatZAText(const QString& text, const QVariantList& args)
{
    QString out;
    out.reserve(text.size() + 32);
    int next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%') || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const QChar kind = text.at(i + 1);
        if (kind == QLatin1Char('%')) {
            out += QLatin1Char('%');
        } else if (kind == QLatin1Char('s') || kind == QLatin1Char('d')) {
            // When the arguments run out, an invalid QVariant stands in: "%s" becomes empty and
            // "%d" becomes 0.
            const QVariant arg = next < args.size() ? args.at(next) : QVariant();
            ++next;
            out += kind == QLatin1Char('d') ? QString::number(arg.toLongLong()) : arg.toString();
        } else {
            // An unknown letter after "%" is no placeholder: only the "%" is copied here, and the
            // next round handles the letter as ordinary text.
            out += c;
            continue;
        }
        // Steps over the second character of the pair; the loop's own increment passes the first.
        // Thus "%%d" yields "%d" and uses no argument.
        ++i;
    }
    return out;
}

QString ZADialogText(TZADialogText which, const QVariantList& args)
{
    const int index = int(which);
    if (index < 0 || index >= int(std::size(kDialogTexts)))
        return {};
    // Translation comes first because the catalogue is keyed by the text with its placeholders
    // still in it.
    return FormatZAText(QCoreApplication::translate("ZipArchiver", kDialogTexts[index]), args);
}

} // namespace zevb::zip

// Code 20 with component "Zip1" and argument "out" gives: Zip1: Cannot create directory "out" -
// Native error: 00020. The name is added after formatting, so a "%" in it stays untouched. With no
// arguments the text is not formatted at all, and its placeholders remain visible.
QString EZAException::BuildMessage(int code, const QString& componentName, const QVariantList& args)
{
    using namespace zevb::zip;
    QString text = ZAMessageText(ZAMessageNumberOfCode(code));
    if (!args.isEmpty())
        text = FormatZAText(text, args);
    if (!componentName.isEmpty())
        text = componentName + QLatin1String(": ") + text;
    // "%5d" with its blanks turned into zeros.
    QString number = QString::number(code).rightJustified(5, QLatin1Char(' '));
    number.replace(QLatin1Char(' '), QLatin1Char('0'));
    return text + QLatin1String(" - Native error: ") + number;
}

EZAException::EZAException(int code, const QObject* archiver)
    : EZAException(code, archiver, QVariantList())
{
}

// The component's name is copied into the message, so the exception keeps no pointer to the
// archiver. A null archiver just means no name prefix. The text is stored as UTF-8, which
// Message() relies on when reading it back.
EZAException::EZAException(int code, const QObject* archiver, const QVariantList& args)
    : std::runtime_error(BuildMessage(code, archiver ? archiver->objectName() : QString(), args).toStdString())
    , FErrorCode(zevb::zip::ZAMessageNumberOfCode(code))
    , FNativeError(code)
{
}

EZAException EZAException::System(int code, const QObject* archiver, const QVariantList& args)
{
    // A write of the archive that failed: its cause is asked of the archive's disk now, before
    // the writer cuts or removes what it wrote.
    const int error = errno;
    // Code 46 is the "Write to stream error" message. The cast gives null for a null or different
    // object, and then the errno saved above is used unchanged.
    const auto* writer = code == 46 ? qobject_cast<const TZABaseArchiver*>(archiver) : nullptr;
    return System(code, writer ? writer->WriteFailureErrno(error) : error, archiver, args);
}

// For callers that already hold the error value, as errno may have changed since the failure.
EZAException EZAException::System(int code, int systemError, const QObject* archiver, const QVariantList& args)
{
    // The constructor leaves FSystemError at 0, so it is set afterwards; the value does not appear
    // in the message text.
    EZAException e(code, archiver, args);
    e.FSystemError = systemError;
    return e;
}
