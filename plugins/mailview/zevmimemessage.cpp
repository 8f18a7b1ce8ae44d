/*
 * Turns the raw bytes of a mail message into header fields, a text body and a list of parts.
 * LoadFromBytes reads the top header block, then sends a multipart message through ParseEntity,
 * which calls itself for each part it cuts out, and other messages straight to AddLeaf, where
 * bodies are decoded. Line scanning works on views into the caller's bytes, so those must stay
 * alive and unchanged until the load returns; what ends up in the message is copied. The parse
 * methods share Parts, whose size enforces kMaxParts, and FCancelled, which is set for the length
 * of one load. Dates are read apart from this, by a small word scanner behind ParseMailDate.
 */
#include "zevmimemessage.h"

#include "dbxemailparser.h"
#include "mailtext.h"

#include <QIODevice>
#include <cctype>
#include <cstring>

namespace {

// Line ends are deliberately not blanks here: ReadHeaders uses this to recognise continuation
// lines, and ForEachParam tests CR and LF separately.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Returns a deep copy, so the result may outlive the bytes the view points into.
QByteArray TrimWhite(QByteArrayView v)
{
    return v.trimmed().toByteArray();
}

// The lines of a text, each without its line end; the view of each line and where the next
// begins.
class TLineReader {
public:
    // Holds a view, not a copy: the text must outlive the reader and must not change while it is
    // in use.
    explicit TLineReader(QByteArrayView text)
        : FText(text)
    {
    }
    bool AtEnd() const { return FPos >= FText.size(); }
    qsizetype Pos() const { return FPos; }
    // The next line without CR LF / LF; lineStart is where it begins.
    QByteArrayView Next(qsizetype* lineStart = nullptr)
    {
        // A last line without LF runs to the end of the text. FPos moves past the LF, while the
        // returned view leaves out the LF and one CR before it: for "ab\r\ncd" the first call
        // returns "ab" and leaves FPos at 4.
        const qsizetype start = FPos;
        if (lineStart)
            *lineStart = start;
        const char* base = FText.data();
        const void* nl = std::memchr(base + start, '\n', size_t(FText.size() - start));
        qsizetype end = nl ? static_cast<const char*>(nl) - base : FText.size();
        FPos = nl ? end + 1 : end;
        if (end > start && base[end - 1] == '\r')
            --end;
        return FText.sliced(start, end - start);
    }

private:
    QByteArrayView FText;
    qsizetype FPos = 0;
};

// Accepts '!' to '~'. Bytes from 0x80 up fail whether char is signed (they are negative) or
// unsigned (they are above '~'). An mbox line such as "From a Mon Dec 14 03:05:40 2026" is refused
// because the text before its first colon holds spaces.
bool IsHeaderName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

// Reads the header block of an entity; returns where its body starts.
qsizetype ReadHeaders(QByteArrayView entity, TZEVMimeHeaders& headers)
{
    TLineReader lines(entity);
    bool inField = false; // the last line was a field that continuation lines extend
    // Trimming waits until all continuation lines are joined, so the blanks between joined pieces
    // survive and just the ends of the whole value are cut.
    const auto finish = [&](qsizetype bodyStart) {
        for (auto& field : headers.Fields)
            field.Value = TrimWhite(field.Value);
        return bodyStart;
    };
    while (!lines.AtEnd()) {
        const QByteArrayView line = lines.Next();
        // The empty line ends the headers, and the reader already stands behind it, at the first
        // byte of the body.
        if (line.isEmpty())
            return finish(lines.Pos());
        // Unfolding drops the line end but keeps the leading blank of the continuation, so "a;"
        // followed by " b" gives "a; b". After a line that was not a field there is nothing to
        // extend, and the continuation is skipped.
        if (IsBlank(line[0])) {
            if (inField)
                headers.Fields.last().Value.append(line.data(), line.size());
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        const QByteArrayView name = colon < 0 ? QByteArrayView() : line.first(colon);
        inField = colon > 0 && IsHeaderName(name);
        if (inField)
            headers.Fields.append({name.toByteArray(), line.sliced(colon + 1).toByteArray()});
    }
    // Without an empty line the whole entity is headers, and its body is empty.
    return finish(entity.size());
}

// The parameters after the first ";" of a header value: name=value or name="quoted".
template <class Visit>
void ForEachParam(const QByteArray& value, Visit visit)
{
    // At the top of the outer loop i stands on a ';'. Each pass reads one parameter and stops at
    // the next ';' or at the end, which keeps that true.
    qsizetype i = value.indexOf(';');
    if (i < 0)
        return;
    const qsizetype n = value.size();
    while (i < n) {
        ++i; // past ';'
        while (i < n && (IsBlank(value[i]) || value[i] == '\r' || value[i] == '\n'))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && value[i] != '=' && value[i] != ';')
            ++i;
        const QByteArray name = TrimWhite(QByteArrayView(value).sliced(nameStart, i - nameStart));
        QByteArray param;
        if (i < n && value[i] == '=') {
            ++i;
            while (i < n && IsBlank(value[i]))
                ++i;
            // Inside quotes a ';' belongs to the value and a backslash takes the next character
            // literally: name="a;b" gives a;b. A missing closing quote lets the value run to the
            // end.
            if (i < n && value[i] == '"') {
                ++i;
                while (i < n && value[i] != '"') {
                    if (value[i] == '\\' && i + 1 < n)
                        ++i;
                    param.append(value[i++]);
                }
                // Text between the closing quote and the next ';' is dropped, so that the next
                // pass starts on a ';' again.
                while (i < n && value[i] != ';')
                    ++i;
            } else {
                const qsizetype start = i;
                while (i < n && value[i] != ';')
                    ++i;
                param = TrimWhite(QByteArrayView(value).sliced(start, i - start));
            }
        }
        // A parameter without '=' is passed on with an empty value. The visitor returns false to
        // end the walk.
        if (!name.isEmpty() && !visit(name, param))
            return;
    }
}

// Compares by prefix so that the extended forms count too: "filename" also matches "filename*" and
// "filename*0". The prefix must be given in lower case, and a parameter with an empty value does
// not count.
bool HasNamedParam(const QByteArray& value, const char* prefix)
{
    bool found = false;
    ForEachParam(value, [&](const QByteArray& name, const QByteArray& param) {
        // Overwriting found on each call is correct because the walk stops at the first match.
        found = name.toLower().startsWith(prefix) && !param.isEmpty();
        return !found;
    });
    return found;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Standard quoted-printable: escapes in either case, soft line breaks, hard breaks as CR LF.
QByteArray DecodeQuotedPrintableBody(QByteArrayView body)
{
    QByteArray out;
    out.reserve(body.size());
    TLineReader lines(body);
    while (!lines.AtEnd()) {
        QByteArrayView line = lines.Next();
        // Must come before the search for '=': with the padding still there, a line ending in "= "
        // would not be seen as a soft break.
        while (!line.isEmpty() && IsBlank(line.back()))
            line.chop(1); // padding added in transport
        bool soft = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c != '=') {
                out.append(c);
                continue;
            }
            // A '=' at the end of the line joins it with the next one: "ab=" and "cd" give "abcd".
            if (i + 1 == line.size()) {
                soft = true;
                break;
            }
            // Both digits must lie on this line. "=3D" gives 3 << 4 | 13 = 61, which is '='; when
            // either digit is missing or not hexadecimal, the '=' is kept as plain text and the
            // characters after it are read normally.
            const int hi = i + 2 < line.size() ? HexValue(line[i + 1]) : -1;
            const int lo = i + 2 < line.size() ? HexValue(line[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out.append(char(hi << 4 | lo));
                i += 2;
                continue;
            }
            out.append(c);
        }
        if (!soft && !lines.AtEnd())
            out.append("\r\n", 2);
    }
    return out;
}

// The data of uuencoded lines up to "end"; lines are padded with blanks that transport may have
// cut, and a line with characters outside the alphabet ends the data.
QByteArray UudecodeLines(TLineReader& lines)
{
    // Takes the caller's reader by reference and leaves it behind the last line read, so
    // SplitUuencodedBlocks can go on with the text after "end".
    QByteArray data;
    QByteArray chunk;
    while (!lines.AtEnd()) {
        const QByteArrayView line = lines.Next();
        if (line == "end")
            break;
        if (line.isEmpty())
            continue;
        QByteArray text = line.toByteArray();
        try {
            const int count = UUDecodeChar(text[0]);
            // The first character gives the number of decoded bytes; each group of up to 3 bytes
            // takes 4 characters. A count of 45 needs 1 + 47 / 3 * 4 = 61 characters, and a
            // shorter line is filled up with blanks before it is decoded.
            const qsizetype need = 1 + (count + 2) / 3 * 4;
            if (text.size() < need)
                text.append(QByteArray(need - text.size(), ' '));
            UUDecodeLine(text, chunk);
        } catch (const EZEVMailDecodeError&) {
            // The lines decoded before the bad one are kept and returned.
            break;
        }
        data.append(chunk);
    }
    return data;
}

// Lines before "begin" are skipped. Without such a line the reader is at its end and the result is
// empty. Unlike UuencodeBegin this asks for no mode or name, since the transfer encoding has
// already announced the data.
QByteArray DecodeUuencodedBody(QByteArrayView body)
{
    TLineReader lines(body);
    while (!lines.AtEnd()) {
        const QByteArrayView line = lines.Next();
        if (line.startsWith("begin ") || line == "begin")
            break;
    }
    return UudecodeLines(lines);
}

QByteArray DecodeBody(QByteArrayView body, const QByteArray& transferEncoding)
{
    const QByteArray encoding = transferEncoding.toLower();
    // fromRawData wraps the view without copying it, which is fine as the wrapper does not outlive
    // the call. fromBase64 with its default options skips characters outside the alphabet, so the
    // line ends in the body need no removal.
    if (encoding == "base64")
        return QByteArray::fromBase64(QByteArray::fromRawData(body.data(), body.size()));
    if (encoding == "quoted-printable")
        return DecodeQuotedPrintableBody(body);
    if (encoding == "x-uuencode" || encoding == "x-uue" || encoding == "uuencode")
        return DecodeUuencodedBody(body);
    // An unknown encoding is treated like 7bit or 8bit: the bytes are handed on as they are.
    return body.toByteArray();
}

// "begin 644 name": the name, or nothing when the line does not open a uuencoded file.
bool UuencodeBegin(QByteArrayView line, QByteArray& name)
{
    if (!line.startsWith("begin "))
        return false;
    qsizetype i = 6;
    const qsizetype modeStart = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '7')
        ++i;
    // Asks for three or four octal digits and a space, so that prose such as "begin with the
    // first" is not taken for a file. In "begin 644 a.txt" the digits end at index 9 and the name
    // starts at 10.
    if (i - modeStart < 3 || i - modeStart > 4 || i >= line.size() || line[i] != ' ')
        return false;
    name = TrimWhite(line.sliced(i + 1));
    return !name.isEmpty();
}

// Splits a display address: "Name" <addr>, Name <addr>, addr (Name) or addr.
void SplitAddress(QByteArrayView text, QByteArray& name, QByteArray& address)
{
    name.clear();
    address.clear();
    // The last '<' is taken, so one inside the display name does not start the address. When '>'
    // is missing the address runs to the end of the text.
    const qsizetype open = text.lastIndexOf('<');
    if (open >= 0) {
        const qsizetype close = text.indexOf('>', open);
        address = TrimWhite(text.sliced(open + 1, (close < 0 ? text.size() : close) - open - 1));
        QByteArray display = TrimWhite(text.first(open));
        if (display.size() >= 2 && display.startsWith('"') && display.endsWith('"')) {
            QByteArray unquoted;
            for (qsizetype i = 1; i + 1 < display.size(); ++i) {
                // The bound keeps the closing quote out of the name: a backslash right before it
                // is copied as it is instead of escaping it.
                if (display[i] == '\\' && i + 2 < display.size())
                    ++i;
                unquoted.append(display[i]);
            }
            display = unquoted;
        }
        name = display;
        return;
    }
    const qsizetype paren = text.indexOf('(');
    if (paren >= 0) {
        // Searching from the end keeps nested parentheses within the name. Without a closing one
        // the name stays empty, but the address is still read.
        const qsizetype close = text.lastIndexOf(')');
        if (close > paren)
            name = TrimWhite(text.sliced(paren + 1, close - paren - 1));
        address = TrimWhite(text.first(paren));
        return;
    }
    address = TrimWhite(text);
}

// The addresses of an address list, split at commas outside quotes, brackets and comments.
QList<QByteArray> SplitAddressList(QByteArrayView text)
{
    QList<QByteArray> items;
    const auto add = [&](qsizetype start, qsizetype end) {
        const QByteArray item = TrimWhite(text.sliced(start, end - start));
        if (!item.isEmpty())
            items.append(item);
    };
    bool quoted = false;
    int angle = 0;
    int comment = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Within quotes just the closing quote matters, and a backslash hides the character after
        // it. Thus "Doe, J" <j@x>, b@y gives two items, not three.
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        switch (c) {
        case '"': quoted = true; break;
        case '<': ++angle; break;
        // Kept from going below zero: after a stray '>' or ')' a negative count would stop later
        // commas from splitting the list.
        case '>': angle = qMax(0, angle - 1); break;
        case '(': ++comment; break;
        case ')': comment = qMax(0, comment - 1); break;
        case ',':
            if (angle == 0 && comment == 0) {
                add(start, i);
                start = i + 1;
            }
            break;
        default: break;
        }
    }
    if (start < text.size())
        add(start, text.size());
    return items;
}

// X-Priority goes first and is judged by its first character, so "1 (Highest)" is mpHighest.
// Importance is looked at when X-Priority is missing or does not start with 1 to 5.
TZEVMessagePriority ReadPriority(const TZEVMimeHeaders& headers)
{
    const QByteArray x = headers.Value("X-Priority").trimmed();
    if (!x.isEmpty()) {
        switch (x[0]) {
        case '1': return mpHighest;
        case '2': return mpHigh;
        case '3': return mpNormal;
        case '4': return mpLow;
        case '5': return mpLowest;
        default: break;
        }
    }
    const QByteArray importance = headers.Value("Importance").trimmed().toLower();
    if (importance == "high")
        return mpHigh;
    if (importance == "low")
        return mpLow;
    return mpNormal;
}

} // namespace

QByteArray TZEVMimeHeaders::Value(QByteArrayView name) const
{
    for (const TField& f : Fields)
        if (QByteArrayView(f.Name).compare(name, Qt::CaseInsensitive) == 0)
            return f.Value;
    return QByteArray();
}

// Tells a field with an empty value from a missing one, which Value cannot.
bool TZEVMimeHeaders::Has(QByteArrayView name) const
{
    for (const TField& f : Fields)
        if (QByteArrayView(f.Name).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray MimeValueToken(const QByteArray& headerValue)
{
    const qsizetype semicolon = headerValue.indexOf(';');
    return TrimWhite(QByteArrayView(headerValue).first(semicolon < 0 ? headerValue.size() : semicolon)).toLower();
}

// The first parameter of that name wins. The value keeps its letter case, which matters for
// boundaries as they are compared byte for byte.
QByteArray MimeValueParam(const QByteArray& headerValue, QByteArrayView name)
{
    QByteArray result;
    ForEachParam(headerValue, [&](const QByteArray& n, const QByteArray& value) {
        if (QByteArrayView(n).compare(name, Qt::CaseInsensitive) != 0)
            return true;
        result = value;
        return false;
    });
    return result;
}

void TZEVMimeMessage::Clear()
{
    *this = TZEVMimeMessage();
}

// Without a stream the message loads as an empty one of type text/plain.
void TZEVMimeMessage::LoadFromStream(QIODevice* stream)
{
    LoadFromBytes(stream ? stream->readAll() : QByteArray());
}

void TZEVMimeMessage::LoadFromBytes(const QByteArray& bytes, const std::atomic<bool>* cancelled)
{
    // Has to come before FCancelled is set, since it resets that pointer along with all other
    // members.
    Clear();
    FCancelled = cancelled;
    // Clears the pointer on every way out of the load, because the flag belongs to the caller and
    // may be gone afterwards.
    struct TForget {
        const std::atomic<bool>*& Cancelled;
        ~TForget() { Cancelled = nullptr; }
    } forget{FCancelled};
    const qsizetype bodyStart = ReadHeaders(bytes, Headers);
    ContentType = Headers.Value("Content-Type");
    if (ContentType.isEmpty())
        ContentType = "text/plain";
    CharSet = MimeValueParam(ContentType, "charset");
    Subject = Headers.Value("Subject");
    MsgId = Headers.Value("Message-ID");
    FromText = Headers.Value("From");
    const QList<QByteArray> from = SplitAddressList(FromText);
    if (!from.isEmpty())
        SplitAddress(from.first(), FromName, FromAddress);
    Recipients = SplitAddressList(Headers.Value("To")).join(", ");
    Date = ParseMailDate(Headers.Value("Date"));
    Priority = ReadPriority(Headers);

    const QByteArrayView body = QByteArrayView(bytes).sliced(bodyStart);
    if (MimeValueToken(ContentType).startsWith("multipart/")) {
        IsMultipart = true;
        // Passes the whole message, not just the body, because ParseEntity reads the header block
        // of its entity itself.
        ParseEntity(QByteArrayView(bytes), 0);
        return;
    }
    // A copy goes to the leaf, as the message keeps its own Headers.
    TZEVMimeHeaders headers = Headers;
    AddLeaf(std::move(headers), body);
    // A single text body moves to Body and leaves Parts empty; an attachment stays in Parts with
    // Body empty. AddLeaf adds nothing once cancelled, hence the check of the size before first().
    if (Parts.size() == 1 && !Parts.first().IsAttachment && !Cancelled()) {
        Body = std::move(Parts.first().Body);
        Parts.clear();
        if (!Headers.Has("MIME-Version") && MimeValueToken(ContentType) == "text/plain")
            SplitUuencodedBlocks();
    }
}

// A multipart entity (headers and body): its parts, nested ones in turn, leaves in order.
void TZEVMimeMessage::ParseEntity(QByteArrayView entity, int depth)
{
    TZEVMimeHeaders headers;
    const qsizetype bodyStart = ReadHeaders(entity, headers);
    const QByteArrayView body = entity.sliced(bodyStart);
    const QByteArray type = headers.Value("Content-Type");
    const QByteArray boundary = MimeValueParam(type, "boundary");
    // This is where the recursion ends: anything that is not multipart becomes a leaf, and so does
    // a multipart without a boundary, which cannot be split.
    if (!MimeValueToken(type).startsWith("multipart/") || boundary.isEmpty()) {
        AddLeaf(std::move(headers), body);
        return;
    }
    // Multiparts at depths 0 to 31 are split; one at depth 32 is dropped with its contents, while
    // a plain leaf at that depth is still added. Each level scans its bytes again, so the limit
    // bounds the work as well as the stack.
    if (depth >= kMaxDepth || Parts.size() >= kMaxParts)
        return;
    const QByteArray delimiter = "--" + boundary;
    TLineReader lines(body);
    // Stays -1 until the first delimiter line, so the text before it is not taken for a part.
    qsizetype partStart = -1;
    while (!lines.AtEnd()) {
        if (Cancelled())
            return;
        qsizetype lineStart = 0;
        const QByteArrayView line = lines.Next(&lineStart);
        if (!line.startsWith(delimiter))
            continue;
        QByteArrayView rest = line.sliced(delimiter.size());
        const bool closing = rest.startsWith("--");
        if (closing)
            rest = rest.sliced(2);
        // The delimiter must fill the line but for blanks. With an outer boundary "b1" and an
        // inner one "b12", the line "--b12" starts with "--b1" but leaves "2", so the outer level
        // passes over it.
        if (!rest.trimmed().isEmpty())
            continue;
        if (Parts.size() >= kMaxParts)
            return;
        if (partStart >= 0) {
            // The line end before the delimiter belongs to it.
            qsizetype end = lineStart;
            // In "Hi\r\n--b" the part is "Hi". The comparisons with partStart matter for an empty
            // part, where the delimiter follows directly and there is no line end to take off.
            if (end > partStart && body[end - 1] == '\n')
                --end;
            if (end > partStart && body[end - 1] == '\r')
                --end;
            // The nested call sees this slice alone, so an inner multipart without its closing
            // delimiter cannot run into the parts that follow it.
            ParseEntity(body.sliced(partStart, end - partStart), depth + 1);
        }
        // Text after the closing delimiter is ignored.
        if (closing)
            return;
        partStart = lines.Pos();
    }
    if (partStart >= 0 && partStart <= body.size() && !Cancelled())
        ParseEntity(body.sliced(partStart), depth + 1); // no closing delimiter: to the end
}

void TZEVMimeMessage::AddLeaf(TZEVMimeHeaders headers, QByteArrayView body)
{
    if (Parts.size() >= kMaxParts || Cancelled())
        return;
    TZEVMimePart part;
    part.Headers = std::move(headers);
    part.ContentType = part.Headers.Value("Content-Type");
    if (part.ContentType.isEmpty())
        part.ContentType = "text/plain";
    part.ContentDisposition = part.Headers.Value("Content-Disposition");
    part.CharSet = MimeValueParam(part.ContentType, "charset");
    const QByteArray type = MimeValueToken(part.ContentType);
    // A multipart type gets here when it had no boundary, and then counts as text to show. A
    // forwarded message/rfc822 part is an attachment and is not parsed further.
    part.IsAttachment = MimeValueToken(part.ContentDisposition) == "attachment" ||
                        HasNamedParam(part.ContentDisposition, "filename") ||
                        HasNamedParam(part.ContentType, "name") ||
                        !(type.startsWith("text/") || type.startsWith("multipart/"));
    part.Body = DecodeBody(body, part.Headers.Value("Content-Transfer-Encoding").trimmed());
    // Line ends are joined after decoding, because those of an encoded text do not exist before
    // it. Attachments are left alone, since a change of line ends would damage binary data.
    if (!part.IsAttachment)
        part.Body = JoinLinesCrLf(part.Body);
    Parts.append(std::move(part));
}

// Without MIME, "begin <mode> <name>" ... "end" blocks of a plain-text body are attachments;
// the text keeps the lines around them.
void TZEVMimeMessage::SplitUuencodedBlocks()
{
    // The remaining text is collected apart, because the reader looks into Body while the loop
    // runs. Body is replaced at the end, and just when a block was found.
    QByteArray text;
    TLineReader lines(Body);
    bool found = false;
    while (!lines.AtEnd()) {
        if (Cancelled())
            return;
        const QByteArrayView line = lines.Next();
        QByteArray name;
        if (!UuencodeBegin(line, name)) {
            text.append(line.data(), line.size());
            text.append("\r\n", 2);
            continue;
        }
        found = true;
        if (Parts.size() >= kMaxParts)
            break;
        TZEVMimePart part;
        QByteArray quoted = name;
        // A quote inside the name would end the quoted parameter value early.
        quoted.replace('"', "");
        part.ContentType = "application/octet-stream; name=\"" + quoted + "\"";
        part.ContentDisposition = "attachment; filename=\"" + quoted + "\"";
        // The made-up fields give the part the same shape as a MIME attachment, so code that looks
        // into Headers finds the same values as in the members.
        part.Headers.Fields = {{"Content-Type", part.ContentType}, {"Content-Disposition", part.ContentDisposition}};
        part.IsAttachment = true;
        // Reads on with the same reader, so the loop continues behind the block.
        part.Body = UudecodeLines(lines);
        Parts.append(std::move(part));
    }
    if (found)
        Body = text;
}

// ---------------------------------------------------------------- dates

namespace {

// The next word of a date: letters, digits, or one other character; comments skipped.
class TDateScanner {
public:
    explicit TDateScanner(const QByteArray& text)
        : FText(text)
    {
    }
    // A word is a run of letters or a run of digits, so "14Dec" gives "14" and "Dec", and "+0100"
    // gives "+" and "0100". An empty result means the end of the text.
    QByteArray Next()
    {
        for (;;) {
            while (FPos < FText.size() && (IsBlank(FText[FPos]) || FText[FPos] == '\r' || FText[FPos] == '\n'))
                ++FPos;
            if (FPos < FText.size() && FText[FPos] == '(') {
                // Comments may nest, so the depth is counted; an unclosed one swallows the rest.
                // Afterwards the outer loop goes round again, since blanks or another comment may
                // follow.
                int depth = 0;
                while (FPos < FText.size()) {
                    const char c = FText[FPos++];
                    if (c == '(')
                        ++depth;
                    else if (c == ')' && --depth == 0)
                        break;
                }
                continue;
            }
            break;
        }
        if (FPos >= FText.size())
            return QByteArray();
        const qsizetype start = FPos;
        // The casts to uchar are needed: the character functions are undefined for negative
        // values, which bytes from 0x80 up have where char is signed.
        const auto isAlnum = [](char c) { return std::isalnum(uchar(c)) != 0; };
        if (isAlnum(FText[FPos])) {
            const bool digits = std::isdigit(uchar(FText[FPos]));
            while (FPos < FText.size() && isAlnum(FText[FPos]) && (std::isdigit(uchar(FText[FPos])) != 0) == digits)
                ++FPos;
        } else {
            ++FPos;
        }
        return FText.mid(start, FPos - start);
    }

private:
    QByteArray FText;
    qsizetype FPos = 0;
};

bool ToNumber(const QByteArray& word, int& value)
{
    // Nine digits always fit an int, so the conversion cannot overflow.
    if (word.isEmpty() || word.size() > 9)
        return false;
    bool ok = false;
    value = word.toInt(&ok);
    return ok && std::isdigit(uchar(word[0]));
}

} // namespace

QDateTime ParseMailDate(const QByteArray& text)
{
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    TDateScanner scan(text);
    QByteArray word = scan.Next();
    int day = 0;
    // The day name is skipped without a check against the date.
    if (!ToNumber(word, day)) { // a day name, with or without its comma
        word = scan.Next();
        if (word == ",")
            word = scan.Next();
        if (!ToNumber(word, day))
            return QDateTime();
    }
    // Three letters are compared, so "December" is read like "Dec". An unknown name leaves month
    // at 0, which makes the date invalid below.
    const QByteArray monthName = scan.Next().left(3).toLower();
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (monthName == kMonths[i])
            month = i + 1;
    int year = 0;
    if (month == 0 || !ToNumber(scan.Next(), year))
        return QDateTime();
    // 26 becomes 2026 and 99 becomes 1999; three-digit years count from 1900, so 102 becomes 2002.
    if (year < 50)
        year += 2000;
    else if (year < 1000)
        year += 1900;
    int hour = 0, minute = 0, second = 0;
    // The calls depend on the left-to-right order of ||: each takes the next word, first the hour,
    // then the colon, then the minute.
    if (!ToNumber(scan.Next(), hour) || scan.Next() != ":" || !ToNumber(scan.Next(), minute))
        return QDateTime();
    word = scan.Next();
    if (word == ":") {
        if (!ToNumber(scan.Next(), second))
            return QDateTime();
        // Both with and without seconds, word now holds what follows the time: a sign, a zone
        // name, or nothing, which leaves the offset at 0 (UTC).
        word = scan.Next();
    }
    int offsetSeconds = 0;
    if (word == "+" || word == "-") {
        const QByteArray digits = scan.Next();
        int hhmm = 0;
        if (digits.size() != 4 || !ToNumber(digits, hhmm))
            return QDateTime();
        // "-0130" gives 130 / 100 * 60 + 130 % 100 = 90 minutes, so -5400 seconds. word still
        // holds the sign, as the digits went into their own variable.
        offsetSeconds = (hhmm / 100 * 60 + hhmm % 100) * 60 * (word == "-" ? -1 : 1);
    } else if (!word.isEmpty()) {
        static const struct {
            const char* Name;
            int Hours;
        } kZones[] = {{"ut", 0}, {"gmt", 0}, {"z", 0},   {"est", -5}, {"edt", -4}, {"cst", -6},
                      {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
        const QByteArray zone = word.toLower();
        for (const auto& z : kZones)
            if (zone == z.Name)
                offsetSeconds = z.Hours * 3600;
        // Other names (military letters among them) count as UTC.
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Rejects values that are numbers but no date or time, such as 30 February or hour 24.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // The time is taken at the offset of the sender and then converted, so the instant stays the
    // same: 03:05:40 +0100 is 02:05:40 UTC, shown in the local zone.
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toLocalTime();
}
