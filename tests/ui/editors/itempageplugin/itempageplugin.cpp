// A plug-in library with an item page, for the item editor's tests. Command 1 makes an instance,
// 10 puts a line edit (object name "pluginPageEdit", text: the item's PluginData) into the panel
// that argument 10 names (a QWidget*), 11 answers the edit's text as PluginData with CustomTitle
// "Page <text>" and UsedItemIDStr $ZEVB_ITEMPAGE_USED, or answers $ZEVB_ITEMPAGE_RESULT11 when
// that is set and not 0; 2 deletes the page and the instance. Every command is appended to the
// file $ZEVB_ITEMPAGE_LOG as a line: the number, for 10 also the panel's object name.
#include "testpluginxml.h"
#include "zevpluginbinding.h"

#include <QLineEdit>
#include <QPointer>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

using namespace zevpluginbinding;

namespace {

std::map<intptr_t, QPointer<QLineEdit>> gPages;
intptr_t gNext = 1;

void Log(const std::string& line)
{
    if (const char* log = std::getenv("ZEVB_ITEMPAGE_LOG"))
        std::ofstream(log, std::ios::app) << line << "\n";
}

int32_t Run(intptr_t command, intptr_t instance, intptr_t options, intptr_t input, intptr_t outBuffer,
            intptr_t outSize, intptr_t parent, intptr_t instanceOut)
{
    switch (command) {
    case pcCreate:
        Log("1");
        if (instanceOut == 0)
            return prFailed;
        *reinterpret_cast<intptr_t*>(instanceOut) = gNext;
        gPages[gNext++] = nullptr;
        return prSuccess;
    case pcShowPage: {
        auto* panel = reinterpret_cast<QWidget*>(parent);
        Log("10 " + (panel ? panel->objectName().toStdString() : std::string("-")));
        if (!gPages.count(instance) || !panel)
            return prFailed;
        auto* edit = new QLineEdit(panel);
        edit->setObjectName(QStringLiteral("pluginPageEdit"));
        edit->setText(QString::fromStdString(Element(input, "PluginData")));
        const int width = std::atoi(Element(options, "DialogWidth").c_str());
        edit->setGeometry(8, 8, width > 16 ? width - 16 : 200, edit->sizeHint().height());
        edit->show();
        gPages[instance] = edit;
        return prSuccess;
    }
    case pcSavePage: {
        Log("11");
        if (const char* result = std::getenv("ZEVB_ITEMPAGE_RESULT11"))
            if (std::atoi(result) != 0)
                return std::atoi(result);
        const auto found = gPages.find(instance);
        if (found == gPages.end() || !found->second)
            return prFailed;
        const std::string text = found->second->text().toStdString();
        const char* used = std::getenv("ZEVB_ITEMPAGE_USED");
        const std::string answer = "<ZEVAdvancedPluginItemData><PluginData>" + text + "</PluginData><CustomTitle>Page "
                                   + text + "</CustomTitle><UsedItemIDStr>" + (used ? used : "")
                                   + "</UsedItemIDStr></ZEVAdvancedPluginItemData>";
        return ZEVPluginWriteAnswer(outBuffer, outSize, answer.data(), answer.size());
    }
    case pcFree: {
        Log("2");
        const auto found = gPages.find(instance);
        if (found == gPages.end())
            return prFailed;
        delete found->second.data();
        gPages.erase(found);
        return prSuccess;
    }
    default:
        return prNotSupported;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t
ExecCmd4L1(intptr_t command, intptr_t instance, intptr_t options, intptr_t input, intptr_t outBuffer, intptr_t outSize,
           intptr_t, intptr_t, intptr_t, intptr_t parent, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t instanceOut,
           intptr_t, intptr_t)
{
    return Run(command, instance, options, input, outBuffer, outSize, parent, instanceOut);
}
