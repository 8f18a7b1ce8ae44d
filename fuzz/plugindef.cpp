// Loads a plug-in folder holding one definition file ("*.zbp", from whoever installed it). The
// first byte chooses the form: odd, the rest is enciphered with the definition password first,
// as the suite writes definitions; even, the rest is the file as it stands. Whatever the file, a
// plug-in that loads is valid, finds each of its items by ItemStr, and never gets a library
// from outside the (library-free) plug-in folder. The same bytes read as an exchange file list
// must not crash either.
#include "fuzzcommon.h"
#include "engine/plugins/zevbplugins.h"
#include "platform/paths.h"
#include "zevcrypt.h"
#include <QFile>
#include <cstdlib>

namespace {
class TEncipheredWriter : public TZEVXMLPasswordHolder {
public:
    void Write(const QString& file, const QByteArray& text)
    {
        SetPassword(BuiltInKeys().PluginDefinitionPassword);
        SaveXMLText(file, text);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    if (size == 0)
        return 0;
    const QString run = zevbFuzzRunFolder({QStringLiteral("plugins")});
    const QString native = run + QStringLiteral("/plugins/def.zbp");
    const QString file = zevb::platform::WindowsPath(native);
    const QByteArray text(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] & 1) {
        try {
            TEncipheredWriter().Write(file, text);
        } catch (const std::exception&) {
            std::abort();
        }
    } else {
        QFile out(native);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            std::abort();
    }

    TBackupItemPlugins plugins;
    plugins.SetPluginFolder(zevb::platform::WindowsPath(run + QStringLiteral("/plugins")));
    plugins.Load();
    for (int i = 0; i < plugins.Count(); ++i) {
        const TBackupItemPlugin* p = plugins.GetItem(i);
        if (!p->Validate().isEmpty() || !p->GroupStr.startsWith(QLatin1String("$_")) || p->Title.isEmpty())
            std::abort();
        if (plugins.FindByGroupStr(p->GroupStr) != p)
            std::abort();
        (void)p->GetInfoText();
        (void)p->GetIcon();
        for (int j = 0; j < p->Count(); ++j) {
            const TBackupItemPluginItemDefinition* def = p->GetItem(j)->GetPluginItemDefinition();
            if (!def->ItemStr.isEmpty() && p->FindItem(def->ItemStr) != p->GetItem(j))
                std::abort();
            for (int flavour : {0, 1}) {
                QString error;
                if (plugins.GetEntryPoint(def, p->GroupStr, flavour, error) || error.isEmpty())
                    std::abort();
            }
        }
    }

    TZEVExchPluginFileList list;
    list.SetPassword(BuiltInKeys().PluginExchangeListPassword);
    try {
        list.LoadFromFile(file);
    } catch (const std::exception&) {
    }
    return 0;
}
