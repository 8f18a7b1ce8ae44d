// A plug-in library for the host's tests. Both entry points answer command 1 with an instance
// that tells them apart (level 1: 1001, level 2: 2002), command 2 with success, and command 11
// with an answer of ZEVB_TESTPLUGIN_ANSWER bytes (default 100000) through the binding's
// answer writer. Command 22 calls back once of each kind (log line, progress, both current-item
// kinds, an unknown kind), writes the file ZEVB_TESTPLUGIN_WRITE names into TargetPath, copies
// the prepared exchange list ZEVB_TESTPLUGIN_LIST to ExchFileListPath, and answers
// ZEVB_TESTPLUGIN_RESULT22 (default 0) + the number of callbacks that asked it to stop.
// Commands 31 and 32 succeed. With ZEVB_TESTPLUGIN_LOG every command is appended to that file
// as a line: the number, and for 22 TargetPath, for 31 CustomRestorePath, for 32 Path1.
// Anything else is not supported.
#include "zevpluginbinding.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

using namespace zevpluginbinding;

namespace {
TZEVPluginCallback gCallback = nullptr;
intptr_t gCallbackData = 0;

int32_t Call(intptr_t kind, intptr_t number, const char16_t* text, intptr_t level, intptr_t flag)
{
    intptr_t scratch = 0;
    return gCallback(kind, 0, gCallbackData, number, 77, intptr_t(text), level, flag, 0, 0, 0, 0, 0,
                     intptr_t(&scratch), intptr_t(&scratch), intptr_t(&scratch));
}

// The text of element `name` in the XML, with "&#xHH;" references decoded.
std::string Element(intptr_t xml, const std::string& name)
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

// "C:\a\b" as "/a/b".
std::string Posix(std::string path)
{
    if (path.size() >= 2 && path[1] == ':')
        path.erase(0, 2);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

void LogCommand(intptr_t command, const std::string& detail)
{
    if (const char* log = std::getenv("ZEVB_TESTPLUGIN_LOG"))
        std::ofstream(log, std::ios::app) << command << (detail.empty() ? "" : " ") << detail << "\n";
}

int32_t Backup(intptr_t options)
{
    const std::string target = Element(options, "TargetPath");
    LogCommand(pcBackup, target);
    if (const char* name = std::getenv("ZEVB_TESTPLUGIN_WRITE")) {
        std::string folder;
        for (const char c : Posix(target)) {
            folder += c;
            if (c == '/')
                ::mkdir(folder.c_str(), 0700);
        }
        std::ofstream(folder + name) << "written by the plug-in";
    }
    if (const char* list = std::getenv("ZEVB_TESTPLUGIN_LIST")) {
        std::ifstream in(list, std::ios::binary);
        std::ofstream(Posix(Element(options, "ExchFileListPath")), std::ios::binary) << in.rdbuf();
    }
    const char* result = std::getenv("ZEVB_TESTPLUGIN_RESULT22");
    return result ? int32_t(std::strtol(result, nullptr, 10)) : prSuccess;
}

int32_t Run(intptr_t command, intptr_t instance, intptr_t options, intptr_t input, intptr_t outBuffer,
            intptr_t outSize, intptr_t callback, intptr_t callbackData, intptr_t instanceOut, intptr_t newInstance)
{
    if (command != pcBackup && command != pcRestorePrepare && command != pcRestore)
        LogCommand(command, {});
    switch (command) {
    case pcRestorePrepare:
        LogCommand(command, Element(options, "CustomRestorePath"));
        return prSuccess;
    case pcRestore:
        LogCommand(command, Element(input, "Path1"));
        return prSuccess;
    case pcMapRestorePath: {
        // The answer's Path2: the text of ZEVB_TESTPLUGIN_MAP ("%TEMP%" stages the file).
        const char* map = std::getenv("ZEVB_TESTPLUGIN_MAP");
        if (!map)
            return prFailed;
        const std::string answer = "<ZEVPluginPathQuery><Path1></Path1><Path2>" + std::string(map) +
                                   "</Path2></ZEVPluginPathQuery>";
        return ZEVPluginWriteAnswer(outBuffer, outSize, answer.data(), answer.size());
    }
    case pcCreate:
        if (instanceOut == 0)
            return prFailed;
        gCallback = reinterpret_cast<TZEVPluginCallback>(callback);
        gCallbackData = callbackData;
        *reinterpret_cast<intptr_t*>(instanceOut) = newInstance;
        return prSuccess;
    case pcBackup: {
        if (!gCallback)
            return prFailed;
        int32_t stops = Backup(options);
        stops += Call(pckLogLine, 0, u"Dumping \u00e4 mailbox", pllError, 0x105) == 1;
        stops += Call(pckProgress, 50, nullptr, 0, 0) == 1;
        stops += Call(pckCurrentItem, 0, u"inbox", 0, 0) == 1;
        stops += Call(pckCurrentItem2, 0, u"sent", 0, 0) == 1;
        stops += Call(9, 0, u"unknown", 0, 0) == 1;
        return stops;
    }
    case pcFree:
        return instance == newInstance ? prSuccess : prFailed;
    case pcSavePage: {
        const char* size = std::getenv("ZEVB_TESTPLUGIN_ANSWER");
        const std::string answer(size ? std::strtoul(size, nullptr, 10) : 100000, 'x');
        return ZEVPluginWriteAnswer(outBuffer, outSize, answer.data(), answer.size());
    }
    default:
        return prNotSupported;
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) int32_t
ExecCmd4L1(intptr_t command, intptr_t instance, intptr_t options, intptr_t input, intptr_t outBuffer, intptr_t outSize,
           intptr_t callback, intptr_t callbackData, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
           intptr_t instanceOut, intptr_t, intptr_t)
{
    return Run(command, instance, options, input, outBuffer, outSize, callback, callbackData, instanceOut, 1001);
}

extern "C" __attribute__((visibility("default"))) int32_t
ExecCmd4L2(intptr_t command, intptr_t instance, intptr_t options, intptr_t input, intptr_t outBuffer, intptr_t outSize,
           intptr_t callback, intptr_t callbackData, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
           intptr_t instanceOut, intptr_t, intptr_t)
{
    return Run(command, instance, options, input, outBuffer, outSize, callback, callbackData, instanceOut, 2002);
}
