// A plug-in library for the host's tests. Both entry points answer command 1 with a new instance
// whose number tells them apart (level 1: 1001, level 2: 2002, plus 10000 for each instance made
// before), command 2 with success for an open instance, and command 11
// with an answer of ZEVB_TESTPLUGIN_ANSWER bytes (default 100000) through the binding's
// answer writer. Command 22 calls back once of each kind (log line, progress, both current-item
// kinds, an unknown kind), writes the file ZEVB_TESTPLUGIN_WRITE names into TargetPath, copies
// the prepared exchange list ZEVB_TESTPLUGIN_LIST ("*" there: the item's CustomItemStr) to
// ExchFileListPath, and answers
// ZEVB_TESTPLUGIN_RESULT22 (default 0) + the number of callbacks that asked it to stop; with
// ZEVB_TESTPLUGIN_ERROR22 it first logs that text as an error.
// With ZEVB_TESTPLUGIN_FILES ("|" between names, "/" between folders) more files are written
// into TargetPath. With ZEVB_TESTPLUGIN_BARRIER = n, command 22 first waits (at most 20 s) until
// n instances are inside it at once, and logs "Instance <number> for <TargetPath>" through the
// callback its own instance was given. Commands 31 and 32 succeed; command 32 copies the folder
// Path1 names to a new numbered folder below ZEVB_TESTPLUGIN_RESTORED. Command 33 answers
// ZEVB_TESTPLUGIN_MAP as Path2 (a map ending in "\" is a folder: Path1 appended). With
// ZEVB_TESTPLUGIN_LOG every command is appended to that file as a line: the number, and for 22
// TargetPath, for 31 CustomRestorePath, for 32 and 33 Path1.
// Viewer commands: 61 puts a label "Plug-in view of " + Path1 (object name "pluginTestView") into
// the panel ParentWnd names (a QWidget*) at DialogWidth x DialogHeight and logs "61 Path1 WxH";
// ZEVB_TESTPLUGIN_RESULT61 makes it refuse with that result instead. 51 sizes the label and logs
// "51 WxH"; 62 deletes it.
// Anything else is not supported.
#include "zevpluginbinding.h"
#include "testpluginxml.h"

#include <QLabel>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>

using namespace zevpluginbinding;

namespace {
struct TInstance {
    TZEVPluginCallback Callback = nullptr;
    intptr_t CallbackData = 0;
};
std::mutex gLock;
std::condition_variable gChanged;
std::map<intptr_t, TInstance> gInstances;
int gMade = 0;
int gInBackup = 0;
int gRestored = 0;
std::map<intptr_t, QPointer<QLabel>> gViews;

TInstance Find(intptr_t instance)
{
    std::lock_guard<std::mutex> lock(gLock);
    const auto found = gInstances.find(instance);
    return found == gInstances.end() ? TInstance{} : found->second;
}

int32_t Call(const TInstance& to, intptr_t kind, intptr_t number, const char16_t* text, intptr_t level, intptr_t flag)
{
    intptr_t scratch = 0;
    return to.Callback(kind, 0, to.CallbackData, number, 77, intptr_t(text), level, flag, 0, 0, 0, 0, 0,
                       intptr_t(&scratch), intptr_t(&scratch), intptr_t(&scratch));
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
    std::lock_guard<std::mutex> lock(gLock);
    if (const char* log = std::getenv("ZEVB_TESTPLUGIN_LOG"))
        std::ofstream(log, std::ios::app) << command << (detail.empty() ? "" : " ") << detail << "\n";
}

void WriteTargetFile(const std::string& folder, const std::string& name, const std::string& text)
{
    const std::filesystem::path path = std::filesystem::u8path(folder + name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Waits until `count` instances are inside command 22 together; false after 20 s.
bool MeetOthers(int count)
{
    std::unique_lock<std::mutex> lock(gLock);
    ++gInBackup;
    gChanged.notify_all();
    const bool met = gChanged.wait_for(lock, std::chrono::seconds(20), [&] { return gInBackup >= count; });
    return met;
}

int32_t Backup(intptr_t instance, intptr_t options, intptr_t input)
{
    const std::string target = Element(options, "TargetPath");
    LogCommand(pcBackup, target);
    if (const char* count = std::getenv("ZEVB_TESTPLUGIN_BARRIER")) {
        if (!MeetOthers(std::atoi(count)))
            return prFailed;
        const std::string line = "Instance " + std::to_string(instance) + " for " + target;
        const std::u16string text(line.begin(), line.end());
        Call(Find(instance), pckLogLine, 0, text.c_str(), pllInformation, 0);
    }
    const std::string folder = Posix(target);
    if (const char* name = std::getenv("ZEVB_TESTPLUGIN_WRITE")) {
        std::string made;
        for (const char c : folder) {
            made += c;
            if (c == '/')
                ::mkdir(made.c_str(), 0700);
        }
        std::ofstream(folder + name) << "written by the plug-in";
    }
    if (const char* names = std::getenv("ZEVB_TESTPLUGIN_FILES")) {
        std::string rest = names;
        while (!rest.empty()) {
            const size_t bar = rest.find('|');
            const std::string name = rest.substr(0, bar);
            WriteTargetFile(folder, name, "plug-in file " + name + " of " + target);
            rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        }
    }
    if (const char* list = std::getenv("ZEVB_TESTPLUGIN_LIST")) {
        // A "*" in the name stands for the item's CustomItemStr.
        std::string name = list;
        if (const size_t star = name.find('*'); star != std::string::npos)
            name.replace(star, 1, Element(input, "CustomItemStr"));
        std::ifstream in(name, std::ios::binary);
        std::ofstream(Posix(Element(options, "ExchFileListPath")), std::ios::binary) << in.rdbuf();
    }
    if (const char* error = std::getenv("ZEVB_TESTPLUGIN_ERROR22")) {
        const std::string line = error;
        const std::u16string text(line.begin(), line.end());
        Call(Find(instance), pckLogLine, 0, text.c_str(), pllError, 0);
    }
    const char* result = std::getenv("ZEVB_TESTPLUGIN_RESULT22");
    return result ? int32_t(std::strtol(result, nullptr, 10)) : prSuccess;
}

std::string DialogSize(intptr_t options)
{
    return Element(options, "DialogWidth") + "x" + Element(options, "DialogHeight");
}

int32_t Viewer(intptr_t command, intptr_t instance, intptr_t options, intptr_t input, intptr_t parentWnd)
{
    switch (command) {
    case pcOpenViewer: {
        const std::string path = Element(input, "Path1");
        LogCommand(command, path + " " + DialogSize(options));
        if (const char* result = std::getenv("ZEVB_TESTPLUGIN_RESULT61"))
            return int32_t(std::strtol(result, nullptr, 10));
        auto* panel = reinterpret_cast<QWidget*>(parentWnd);
        if (!panel)
            return prFailed;
        auto* view = new QLabel(panel);
        view->setTextFormat(Qt::PlainText); // the path is shown as it stands
        view->setText(QString::fromStdString("Plug-in view of " + path));
        view->setObjectName(QStringLiteral("pluginTestView"));
        view->setFocusPolicy(Qt::StrongFocus);
        view->setGeometry(0, 0, std::atoi(Element(options, "DialogWidth").c_str()),
                          std::atoi(Element(options, "DialogHeight").c_str()));
        view->show();
        gViews[instance] = view;
        return prSuccess;
    }
    case pcMovePage:
        LogCommand(command, DialogSize(options));
        if (QLabel* view = gViews[instance])
            view->resize(std::atoi(Element(options, "DialogWidth").c_str()),
                         std::atoi(Element(options, "DialogHeight").c_str()));
        return prSuccess;
    default:
        LogCommand(command, {});
        delete gViews[instance].data();
        gViews.erase(instance);
        return prSuccess;
    }
}

int32_t Run(intptr_t command, intptr_t instance, intptr_t options, intptr_t input, intptr_t outBuffer,
            intptr_t outSize, intptr_t callback, intptr_t callbackData, intptr_t instanceOut, intptr_t newInstance,
            intptr_t parentWnd = 0)
{
    if (command == pcOpenViewer || command == pcMovePage || command == pcCloseViewer)
        return Viewer(command, instance, options, input, parentWnd);
    if (command != pcBackup && command != pcRestorePrepare && command != pcRestore && command != pcMapRestorePath)
        LogCommand(command, {});
    switch (command) {
    case pcRestorePrepare:
        LogCommand(command, Element(options, "CustomRestorePath"));
        return prSuccess;
    case pcRestore: {
        const std::string staged = Element(input, "Path1");
        LogCommand(command, staged);
        if (const char* into = std::getenv("ZEVB_TESTPLUGIN_RESTORED")) {
            int n = 0;
            {
                std::lock_guard<std::mutex> lock(gLock);
                n = ++gRestored;
            }
            std::error_code error;
            std::filesystem::create_directories(std::filesystem::u8path(into), error);
            std::filesystem::copy(std::filesystem::u8path(Posix(staged)),
                                  std::filesystem::u8path(std::string(into) + "/" + std::to_string(n)),
                                  std::filesystem::copy_options::recursive, error);
            if (error)
                return prFailed;
        }
        return prSuccess;
    }
    case pcMapRestorePath: {
        LogCommand(command, Element(input, "Path1"));
        // The answer's Path2: the text of ZEVB_TESTPLUGIN_MAP ("%TEMP%" stages the file), Path1
        // appended when it ends in "\".
        const char* map = std::getenv("ZEVB_TESTPLUGIN_MAP");
        if (!map)
            return prFailed;
        std::string path2 = map;
        if (!path2.empty() && path2.back() == '\\')
            path2 += Element(input, "Path1");
        const std::string answer = "<ZEVPluginPathQuery><Path1></Path1><Path2>" + path2 +
                                   "</Path2></ZEVPluginPathQuery>";
        return ZEVPluginWriteAnswer(outBuffer, outSize, answer.data(), answer.size());
    }
    case pcCreate: {
        if (instanceOut == 0)
            return prFailed;
        std::lock_guard<std::mutex> lock(gLock);
        const intptr_t made = newInstance + 10000 * intptr_t(gMade++);
        gInstances[made] = {reinterpret_cast<TZEVPluginCallback>(callback), callbackData};
        *reinterpret_cast<intptr_t*>(instanceOut) = made;
        return prSuccess;
    }
    case pcBackup: {
        const TInstance to = Find(instance);
        if (!to.Callback)
            return prFailed;
        int32_t stops = Backup(instance, options, input);
        stops += Call(to, pckLogLine, 0, u"Dumping \u00e4 mailbox", pllWarning, 0x105) == 1;
        stops += Call(to, pckProgress, 50, nullptr, 0, 0) == 1;
        stops += Call(to, pckCurrentItem, 0, u"inbox", 0, 0) == 1;
        stops += Call(to, pckCurrentItem2, 0, u"sent", 0, 0) == 1;
        stops += Call(to, 9, 0, u"unknown", 0, 0) == 1;
        return stops;
    }
    case pcFree: {
        std::lock_guard<std::mutex> lock(gLock);
        return gInstances.erase(instance) == 1 ? prSuccess : prFailed;
    }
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
           intptr_t callback, intptr_t callbackData, intptr_t, intptr_t parentWnd, intptr_t, intptr_t, intptr_t,
           intptr_t, intptr_t instanceOut, intptr_t, intptr_t)
{
    return Run(command, instance, options, input, outBuffer, outSize, callback, callbackData, instanceOut, 1001,
               parentWnd);
}

extern "C" __attribute__((visibility("default"))) int32_t
ExecCmd4L2(intptr_t command, intptr_t instance, intptr_t options, intptr_t input, intptr_t outBuffer, intptr_t outSize,
           intptr_t callback, intptr_t callbackData, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
           intptr_t instanceOut, intptr_t, intptr_t)
{
    return Run(command, instance, options, input, outBuffer, outSize, callback, callbackData, instanceOut, 2002);
}
