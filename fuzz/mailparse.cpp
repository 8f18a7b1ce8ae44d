// Reads an Internet message and fills the viewer's email from it: headers, MIME parts, bodies,
// charsets and attachment names. Only the uuencode format error may leave the parse.
#include "fuzzcommon.h"
#include "dbxemailparser.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TZEVMimeMessage message;
    message.LoadFromBytes(bytes);
    TZEVEmail email;
    try {
        if (ParseMessage(message, email) != 0)
            std::abort(); // memory streams do not fail
    } catch (const EZEVMailDecodeError&) {
        return 0;
    }
    for (const auto& attachment : email.Attachments)
        if (attachment->Size != attachment->Data->size() || attachment->Data->pos() != 0)
            std::abort();
    for (const TZEVMimePart& part : message.Parts) {
        // Decoded bodies are never larger than what they were decoded from, CR LF added.
        if (part.Body.size() > 2 * bytes.size() + 2)
            std::abort();
    }
    // The decoders on their own, over the first line.
    const QByteArray line = bytes.left(bytes.indexOf('\n'));
    try {
        DecodeHeaderText(line);
        QByteArray out;
        DecodeBase64Text(line, out);
        UUDecodeLine(line, out);
        if (out.size() > 45)
            std::abort();
        AttachmentFileName(line, line); // its names go through the header decoding too
    } catch (const EZEVMailDecodeError&) {
    }
    if (DecodeQuotedPrintable(line).size() > line.size())
        std::abort();
    return 0;
}
