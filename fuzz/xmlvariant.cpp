// Reads the variant form of a property. A form that loads writes a form that loads back to
// the same form; hostile bounds and nesting are refused with an exception, never a crash.
#include "fuzzcommon.h"
#include "foundation/zevxmlobject.h"
#include "foundation/zevxmlvariant.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    QVariant value;
    try {
        XMLToVariant(text, value);
    } catch (const std::exception&) {
        return 0;
    }
    const QByteArray form = VariantToXML(value);
    QVariant again;
    try {
        XMLToVariant(form, again);
    } catch (const std::exception&) {
        std::abort();
    }
    if (VariantToXML(again) != form)
        std::abort();
    return 0;
}
