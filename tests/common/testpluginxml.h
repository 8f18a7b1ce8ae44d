// What the test plug-in libraries read from the host's XML texts.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

// The text of element `name` in the XML, with "&#xHH;" references decoded.
inline std::string Element(intptr_t xml, const std::string& name)
{
    if (xml == 0)
        return {};
    const std::string text(reinterpret_cast<const char*>(xml));
    const size_t start = text.find("<" + name + ">");
    const size_t end = text.find("</" + name + ">");
    if (start == std::string::npos || end == std::string::npos)
        return {};
    const std::string raw = text.substr(start + name.size() + 2, end - start - name.size() - 2);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw.compare(i, 3, "&#x") == 0 && i + 5 < raw.size() + 1 && raw.find(';', i) == i + 5) {
            out += char(std::strtoul(raw.substr(i + 3, 2).c_str(), nullptr, 16));
            i += 5;
        } else {
            out += raw[i];
        }
    }
    return out;
}
