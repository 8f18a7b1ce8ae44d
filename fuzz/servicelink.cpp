// Reads service-link lines from a byte stream as either end of the link does: every line the
// reader gives fits the limit, parses without harm, and a text quoted by a builder comes back
// as written (CR and LF as blanks) unless it had to be cut.
#include "fuzzcommon.h"
#include "foundation/zevbservicelink.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The stream in pieces whose sizes come from the first byte.
    TZEVBLineReader reader;
    const qsizetype step = size ? 1 + data[0] % 64 : 1;
    QString line;
    for (qsizetype i = 0; i < bytes.size(); i += step) {
        reader.Append(bytes.mid(i, step));
        while (reader.NextLine(line)) {
            if (line.toUtf8().size() > kMaxServiceLineBytes * 3 || line.contains(QLatin1Char('\n')))
                std::abort();
            TZEVBParsedCommandLine cmd;
            cmd.Line = line;
            ParseMessageLine(cmd);
            if (cmd.Line != line)
                std::abort();
        }
    }

    // The input as a text of every message that carries one.
    const QString text = zevbFuzzText(data, size);
    QString expected = text;
    expected.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString built = BuildJobLogLine("BPkey", "T1", text, 5);
    const QByteArray framed = FrameMessageLine(built);
    if (framed.size() - 1 > kMaxServiceLineBytes)
        std::abort();
    TZEVBLineReader back;
    back.Append(framed);
    if (!back.NextLine(line) || line != built)
        std::abort();
    TZEVBParsedCommandLine cmd;
    cmd.Line = line;
    ParseMessageLine(cmd);
    if (cmd.Code != smJobLogLine || cmd.ProfileKey != "BPkey" || cmd.JobID != "T1" || cmd.LogKind != 5)
        std::abort();
    if (cmd.LogText != expected && !expected.startsWith(cmd.LogText))
        std::abort();
    return 0;
}
