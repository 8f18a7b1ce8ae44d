// A parsed mail message as the mail viewer shows it: decoded header texts, sender, recipients,
// date, priority, the plain-text and HTML bodies converted from their charsets to wide text, and
// the attachments with their names and decoded data; with the decoders of header texts and the
// table from charset names to code pages.
#pragma once

#include "zevmimemessage.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <stdexcept>
#include <vector>

// Raised by UUDecodeChar for a character outside the uuencode alphabet.
class EZEVMailDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TZEVAttachment {
public:
    TZEVAttachment();
    QString FileName;
    qint64 Size = 0;
    std::unique_ptr<QBuffer> Data; // the decoded content
};

enum TZEVEmailPriority { epNotSet = 0, epLow = 1, epNormal = 2, epHigh = 3 };
constexpr int emlPlainText = 1;
constexpr int emlHtml = 3;

class TZEVEmail {
public:
    qint64 Size = 0; // from the store
    QString MessageId;
    QString CharSet;
    QString Subject;
    QString SenderName;
    QString SenderAddress;
    QString Recipients;
    QDateTime SentDate;
    QDateTime ListDate; // the store's received time
    int PlainTextKind = 0; // 0 none, emlPlainText
    int HtmlKind = 0;      // 0 none, emlHtml
    bool HasAttachments = false;
    bool TextPresent = true; // false for a store entry whose text is not in the store
    bool Read = false;
    int Priority = epNotSet;
    // UTF-16LE with FF FE in front once converted; else the body as the message gave it.
    std::unique_ptr<QBuffer> PlainTextBody;
    std::unique_ptr<QBuffer> HtmlBody;
    std::vector<std::unique_ptr<TZEVAttachment>> Attachments;
};

// One row of the charset table.
struct TZEVCodePage {
    QByteArray Name;
    int CodePage = 0;
};

// Fills the email from the parsed message: 0 when complete, 1 when a body stream could not be
// filled (the email keeps what was filled before). EZEVMailDecodeError from header decoding
// leaves at once. With cancelled, it is checked between the parts; once set the email keeps what
// was filled and 1 is returned.
int ParseMessage(const TZEVMimeMessage& message, TZEVEmail& email, const std::atomic<bool>* cancelled = nullptr);

// Header texts that start with "=?" are decoded, with the first word's charset for the whole
// text; any other text is only widened from the system code page.
QString DecodeHeaderText(const QByteArray& text);
// Every encoded word replaced by its decoded bytes; blanks between words stay.
QByteArray DecodeEncodedWords(const QByteArray& text);
// "=" with two upper-case hex digits, soft line breaks (which may rejoin a split escape) and a
// trailing "=" as encoded words use them.
QByteArray DecodeQuotedPrintable(const QByteArray& text);
// Groups of four characters of the base64 alphabet (others are skipped); the number of bytes
// written to destination.
qsizetype DecodeBase64Text(const QByteArray& text, QByteArray& destination);
// One uuencoded line: destination gets at most the line's byte count, never more than its
// characters carry (45 at most); the number of bytes given.
qsizetype UUDecodeLine(const QByteArray& text, QByteArray& destination);
int UUDecodeChar(char c);
QByteArray TrimBlanks(const QByteArray& text);

// The code page of a charset name ("-" read as "_", any letter case); 0 for none.
int CharsetToCodePage(const QString& charset);
QString AttachmentFileName(const QByteArray& contentType, const QByteArray& contentDisposition);
// Converts the text of the stream from the charset to UTF-16LE with FF FE in front: 1 when a
// conversion was attempted, 0 for a missing stream or a charset without code page. A charset
// without a decoder leaves the stream as it was.
int ConvertStreamCharset(QBuffer* stream, const QString& charset);
// Builds the charset table (lookups build it too when it is not built yet).
void InitCodePageTable();
// The table; its first three rows are empty.
const std::vector<TZEVCodePage>& CodePageTable();
// The bytes decoded from a Windows code page; false when there is no decoder for it. Invalid
// bytes become U+FFFD.
bool DecodeCodePage(int codePage, const QByteArray& bytes, QString& text);
