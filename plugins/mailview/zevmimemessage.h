// Reader of Internet mail messages: header fields, the MIME structure and the decoded bodies of
// its parts.
//
// Header values are unfolded and handed on as written (encoded words stay encoded). A multipart
// entity is split at its boundary lines, nested ones too (up to kMaxDepth levels); its leaves are
// listed in order, and a part whose closing boundary is missing runs to the end. Bodies are
// decoded from base64, quoted-printable or x-uuencode (7bit, 8bit and binary stay as they are);
// text bodies get CR LF line ends, other bodies keep their bytes. A leaf is an attachment when
// its disposition is "attachment", it has a file name, or it is neither text/* nor multipart/*.
// Without a MIME-Version header, "begin" ... "end" blocks in a plain-text body are attachments.
// A message without Content-Type is text/plain. At most kMaxParts parts are kept; the rest of a
// message that holds more is not read.
#pragma once

#include <atomic>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

class QIODevice;

// The header fields of a message or part, in order, with unfolded values.
class TZEVMimeHeaders {
public:
    struct TField {
        QByteArray Name;
        QByteArray Value;
    };
    // The first field of that name (any letter case); empty when there is none.
    QByteArray Value(QByteArrayView name) const;
    bool Has(QByteArrayView name) const;
    QList<TField> Fields;
};

// The type or disposition token of a Content-Type or Content-Disposition value, lower-case.
QByteArray MimeValueToken(const QByteArray& headerValue);
// One parameter of such a value (name without letter case); quotes and escapes removed.
QByteArray MimeValueParam(const QByteArray& headerValue, QByteArrayView name);

enum TZEVMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

struct TZEVMimePart {
    TZEVMimeHeaders Headers;
    QByteArray ContentType;        // as written; "text/plain" when missing
    QByteArray ContentDisposition; // as written
    QByteArray CharSet;            // the charset parameter of the content type
    bool IsAttachment = false;
    QByteArray Body;               // decoded
};

class TZEVMimeMessage {
public:
    static constexpr int kMaxDepth = 32;
    static constexpr qsizetype kMaxParts = 10000;

    // With cancelled, the parse checks it between lines and parts and stops when it is set,
    // keeping what it read before.
    void LoadFromBytes(const QByteArray& bytes, const std::atomic<bool>* cancelled = nullptr);
    // Reads the device from its current position to its end.
    void LoadFromStream(QIODevice* stream);

    TZEVMimeHeaders Headers;
    QByteArray ContentType; // as written; "text/plain" when missing
    QByteArray CharSet;
    QByteArray Subject;
    QByteArray MsgId;
    QByteArray FromName;    // display name without quotes
    QByteArray FromAddress;
    QByteArray FromText;    // the whole From value
    QByteArray Recipients;  // each To address text, joined with ", "
    QDateTime Date;         // local time; invalid when missing or unreadable
    TZEVMessagePriority Priority = mpNormal;

    bool IsMultipart = false;
    QByteArray Body;           // the body of a single-part message that is not an attachment
    QList<TZEVMimePart> Parts; // leaves of a multipart message; attachments of a single-part one

private:
    bool Cancelled() const { return FCancelled && FCancelled->load(std::memory_order_relaxed); }
    void Clear();
    void ParseEntity(QByteArrayView entity, int depth);
    void AddLeaf(TZEVMimeHeaders headers, QByteArrayView body);
    void SplitUuencodedBlocks();
    const std::atomic<bool>* FCancelled = nullptr;
};

// An RFC 5322 date-time ("Mon, 14 Dec 2026 03:05:40 +0100"), obsolete zone names and two-digit
// years included, as a local date-time; invalid when it cannot be read.
QDateTime ParseMailDate(const QByteArray& text);
