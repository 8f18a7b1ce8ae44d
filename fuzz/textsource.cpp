// The viewer's reading of a file's bytes: the first byte picks the encoding, the rest is the
// text. Decoding maps every unit to where it starts, byte lengths agree with that map, a
// complete prefix never ends inside a character, and checking UTF-8 in two chunks gives what
// checking it whole gives.
#include "fuzzcommon.h"
#include "zevtextsource.h"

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
    return 0;
}
