// Counts an HTML mail body's elements against the viewer's render limits, as it does before any
// render: every input ends without a crash, and none above the size limit passes.
#include "fuzzcommon.h"
#include "viewer/zevwebbrowser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (TZEVWebBrowser::WithinRenderLimits(html) && html.size() > TZEVWebBrowser::MaxHtmlBytes)
        std::abort();
    return 0;
}
