// Sets a key in an INI text as the options dialog does in "install.dat": afterwards the reader
// finds the new value, and a key of another section reads as it did before.
#include "fuzzcommon.h"
#include "platform/profilestring.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    namespace pf = zevb::platform;
    const QByteArray before(reinterpret_cast<const char*>(data), qsizetype(size));
    QString otherBefore, otherAfter, value;
    const bool hadOther = pf::ProfileStringFromText(before, QStringLiteral("Other"), QStringLiteral("Path"), otherBefore);
    QByteArray text = before;
    const QString wanted = QString::fromUtf8("C:\\Plug-ins \xC3\xA4\\x");
    if (!pf::SetProfileStringInText(text, QStringLiteral("PLUGINS"), QStringLiteral("Path"), wanted))
        std::abort();
    if (!pf::ProfileStringFromText(text, QStringLiteral("plugins"), QStringLiteral("PATH"), value) || value != wanted)
        std::abort();
    const bool hasOther = pf::ProfileStringFromText(text, QStringLiteral("Other"), QStringLiteral("Path"), otherAfter);
    if (hasOther != hadOther || otherAfter != otherBefore)
        std::abort();
    return 0;
}
