// Loads a remote agent's folder listing (XML from the network). Whatever the text, a list that
// loads writes XML that loads back to the same list, and a list that does not load is empty.
#include "fuzzcommon.h"
#include "engine/ftp/remotewscommondefs.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    TRMBFileList list;
    if (!list.LoadAgentXML(text)) {
        if (list.Count() != 0)
            std::abort();
        return 0;
    }
    const QByteArray written = list.GetXML();
    TRMBFileList again;
    if (!again.LoadAgentXML(written) || again.Count() != list.Count() || again.GetXML() != written)
        std::abort();
    return 0;
}
