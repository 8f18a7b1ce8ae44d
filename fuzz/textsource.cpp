// The viewer's reading of a file's bytes: the first byte picks the encoding, the rest is the
// text. Decoding maps every unit to where it starts, byte lengths agree with that map, a
// complete prefix never ends inside a character, and checking UTF-8 in two chunks gives what
// checking it whole gives. A piece of the decoded text is found by the file search, forward and
// backward, no later (earlier) than where it was taken, and the match reads as the piece.
#include "fuzzcommon.h"
#include "zevtextsource.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    if (size == 0)
        return 0;
    const auto encoding = TZEVTextEncoding(data[0] % 4);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const qsizetype n = qsizetype(size - 1);

    QString out;
    std::vector<int> offsets;
    DecodeText(text, n, encoding, out, &offsets);
    if (offsets.size() != size_t(out.size()) + 1 || offsets.back() != n)
        std::abort();
    for (size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] < offsets[i - 1])
            std::abort();
    QString plain;
    DecodeText(text, n, encoding, plain);
    if (plain != out)
        std::abort();
    for (qsizetype units = 0; units <= out.size(); units += std::max<qsizetype>(1, out.size() / 16)) {
        const qsizetype bytes = DecodedByteLength(text, n, encoding, units);
        if (bytes < 0 || bytes > n || (units < out.size() && !out.at(units).isLowSurrogate() && bytes != offsets[size_t(units)]))
            std::abort();
    }
    const qsizetype complete = CompleteTextPrefix(text, n, encoding);
    if (complete < 0 || complete > n || n - complete > 3)
        std::abort();

    TZEVUtf8Check whole, split;
    whole.Feed(text, n);
    const bool wholeValid = whole.Finish();
    const qsizetype half = n / 2;
    split.Feed(text, half);
    split.Feed(text + half, n - half);
    if (split.Finish() != wholeValid)
        std::abort();

    // A piece of whole characters from the middle, searched in a file of the text.
    if (out.size() < 4)
        return 0;
    qsizetype from = out.size() / 3, length = std::min<qsizetype>(8, out.size() - from);
    if (out.at(from).isLowSurrogate())
        ++from;
    if (from + length < out.size() && out.at(from + length).isLowSurrogate())
        --length;
    const QString piece = out.mid(from, length);
    if (piece.isEmpty() || piece.contains(QChar(0xFFFD)))
        return 0;
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("text"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text, n) != n)
        return 0;
    file.close();
    const std::atomic<bool> cancel{false};
    for (const bool backward : {false, true}) {
        TZEVTextSearch search;
        search.Path = path;
        search.Encoding = encoding;
        search.Size = n;
        search.Text = piece;
        search.MatchCase = true;
        search.Backward = backward;
        search.From = backward ? n : 0;
        qint64 start = -1, end = -1;
        if (!search.Run(cancel, start, end))
            std::abort();
        const qint64 at = offsets[size_t(from)];
        if (start < 0 || end > n || start >= end || (backward ? start < at : start > at))
            std::abort();
        QString found;
        DecodeText(text + start, end - start, encoding, found);
        if (found != piece)
            std::abort();
    }
    return 0;
}
