#include "mainhooks.h"

#include "mainlayout.h"
#include "profileviews.h"
#include "zevbdatamodule.h"
#include "zevbglobals.h"
#include "zevheadernotifications.h"

#include <QMainWindow>

namespace {

TZEVBMainHooks DefaultHooks()
{
    TZEVBMainHooks h;
    h.CreateDataModule = [](QMainWindow* w) -> QObject* { return new TZEVBDataModule(w); };
    h.CreateViews = [](QMainWindow* w) { CreateProfileViews(w); };
    h.CreateMessageBars = [](QMainWindow* w) -> QObject* { return TZEVBMainLayout::Of(w)->CreateMessageBars(); };
    h.FreeMessageBars = [](QObject* bars) { delete bars; };
    h.AddMessageBar = [](const QString& text, std::function<void()> onClick) {
        if (auto* bars = qobject_cast<TZEVHeaderNotifications*>(zevbmain::MessageBars))
            bars->AddMessage(text, 0, QString(), [onClick](TZEVHeaderMessageOptions*) {
                if (onClick)
                    onClick();
            }, true, true);
    };
    h.ApplyLayout = [](QMainWindow* w) { TZEVBMainLayout::Of(w)->ApplyWorkspaceLayout(); };
    h.StoreLayout = [](QMainWindow* w) { TZEVBMainLayout::Of(w)->StoreLayout(); };
    h.MainWindowInterface = []() -> IZEVBMainWindow* { return nullptr; };
    h.CreateSplash = []() -> QObject* { return nullptr; };
    h.SetSplashStatus = [](QObject*, const QString&) {};
    h.ReleaseSplash = [](QObject*) {};
    h.ShowMainContent = [] {
        if (TZEVBMainLayout* layout = TZEVBMainLayout::Instance())
            layout->ShowMainContent();
    };
    h.ShowHome = [] {
        if (TZEVBMainLayout* layout = TZEVBMainLayout::Instance())
            layout->ShowHome();
    };
    h.CreateServiceClient = []() -> QObject* { return nullptr; };
    h.FreeServiceClient = [](QObject*) {};
    h.GetServiceState = [] { return 0; };
    h.IsServiceRunning = [] { return false; };
    h.StartService = [](bool) {};
    h.ConnectService = [] {};
    h.SendProfileChanged = [](TBackupSet*) {};
    h.SendProfileDeleted = [](TBackupSet*) {};
    h.SendAbortJob = [](const QByteArray&) {};
    h.SendRunSchedule = [](TBackupSet*, const QByteArray&) {};
    h.CreateJobManager = []() -> QObject* { return nullptr; };
    h.FreeJobManager = [](QObject*) {};
    h.RunFromCommandLine = [](const QString&, const QString&, const QString&, const QString&) {};
    h.RunProfile = [](TBackupSet*, bool) {};
    h.CreatePasswordManager = []() -> QObject* { return nullptr; };
    h.FreePasswordManager = [](QObject*) {};
    h.DisableAllProfiles = [] {};
    h.OpenLastProfile = [](const QByteArray& groupID, const QString& path) { return OpenLastProfile(groupID, path); };
    h.OpenProfileNode = [](const QString& path) { return OpenProfileNode(path); };
    h.RebuildProfileTree = [] { RebuildProfileViews(); };
    h.RepaintProfileNodes = [](TBackupSet* profile) { RepaintProfileViewNodes(profile); };
    h.ShowProfileProgress = [](TBackupSet* profile, int percent) { ShowProfileViewProgress(profile, percent); };
    h.DeleteProfileNodes = [](TBackupSet* profile) { DeleteProfileViewNodes(profile); };
    h.RunAutoUpdateCheck = [] {};
    h.CountNewProfileLogs = [] { return 0; };
    h.PurgeOldLogs = [] { return 0; };
    h.ShowJobWindow = [](QObject*) {};
    h.DeleteJobNode = [](TJobInfo*) {};
    h.ViewFile = [](const QString&) {};
    h.FocusedProfileGroupID = [] { return FocusedProfileGroupID(); };
    h.EndRunningJobsView = [] {};
    h.EndProfilesView = [](TZEVBProfileGroups* groups) { return EndProfileViews(groups); };
    h.EndProfileItemsView = [] {};
    h.Trace = [](const QString&) {};
    return h;
}

} // namespace

TZEVBMainHooks& MainHooks()
{
    static TZEVBMainHooks hooks = DefaultHooks();
    return hooks;
}

void ResetMainHooks()
{
    MainHooks() = DefaultHooks();
}
