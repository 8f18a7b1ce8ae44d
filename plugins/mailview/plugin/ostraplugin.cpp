// The mail viewer plug-in: shows a folder store (".dbx") or a message file (".eml", ".msg")
// inside the host's file viewer. It has no backup side.
#include "viewerformostraplugin.h"
#include "zevcustompluginapplication.h"
#include "zevpluginentry.h"

#include <QFileInfo>

namespace ostraplugin {

using namespace zevpluginbinding;

// Chooses the viewer's mode from the file extension alone; the file's content is not looked at
// before the form exists.
class TZEVPluginApplication : public TZEVCustomPluginApplication {
public:
    TZEVPluginApplication()
    {
        FPluginTitle = QStringLiteral("Outlook Express");
        FFacilities.TabNavigation = true;
    }

    int32_t OpenViewer() override
    {
        // 1
        const QString path = CmdOptions()->SourcePath;
        // The later of the two separators counts; with neither, both searches give -1 and the
        // whole path is the name.
        const QString name = path.mid(qMax(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/'))) + 1);
        // Searched in the name only, so "C:\a.dbx\readme" has no extension.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot < 0 ? QString() : name.mid(dot).toLower();
        const bool store = ext == QLatin1String(".dbx");
        // Declined before a form is created, so nothing needs undoing.
        if (!store && ext != QLatin1String(".eml") && ext != QLatin1String(".msg"))
            return prNotHandled;
        // 2, 3
        auto* viewer = new TfrmOstraPluginViewer(CmdOptions()->TempPath);
        viewer->setObjectName(QStringLiteral("frmOstraPluginViewer"));
        ShowPage(viewer, true);
        // 4
        if (store)
            viewer->OpenStore(path);
        else
            viewer->OpenMessageFile(path);
        return prSuccess;
    }

    int32_t CloseViewer() override
    {
        // Deleting a null pointer does nothing, so a null ViewerForm() still ends in prSuccess.
        delete ViewerForm();
        return prSuccess;
    }
};

// Each call makes a new object and keeps no pointer to it here.
TZEVCustomPluginApplication* CreateApplication() { return new TZEVPluginApplication; }

} // namespace ostraplugin

ZEV_PLUGIN_EXPORT_L1(ostraplugin::CreateApplication)
