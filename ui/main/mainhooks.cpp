#include "mainhooks.h"

#include "zevbdatamodule.h"
#include "zevbitemswindow.h"

#include <QMainWindow>

namespace {

TZEVBMainHooks DefaultHooks()
{
    TZEVBMainHooks h;
    h.CreateDataModule = [](QMainWindow* w) -> QObject* { return new TZEVBDataModule(w); };
    h.CreateViews = [](QMainWindow*) {};
    h.CreateMessageBars = [](QMainWindow*) -> QObject* { return nullptr; };
    h.FreeMessageBars = [](QObject*) {};
    h.AddMessageBar = [](const QString&, std::function<void()>) {};
    h.ApplyLayout = [](QMainWindow*) {};
    h.StoreLayout = [](QMainWindow*) {};
    h.MainWindowInterface = []() -> IZEVBMainWindow* { return nullptr; };
    h.CreateSplash = []() -> QObject* { return nullptr; };
    h.SetSplashStatus = [](QObject*, const QString&) {};
    h.ReleaseSplash = [](QObject*) {};
    h.ShowMainContent = [] {};
    h.ShowHome = [] {};
    h.CreateServiceClient = []() -> QObject* { return nullptr; };
    h.FreeServiceClient = [](QObject*) {};
    h.GetServiceState = [] { return 0; };
    h.IsServiceRunning = [] { return false; };
    h.StartService = [](bool) {};
    h.ConnectService = [] {};
    h.SendProfileChanged = [](TBackupSet*) {};
    h.SendProfileDeleted = [](TBackupSet*) {};
    h.SendAbortJob = [](const QByteArray&) {};
    h.CreateJobManager = []() -> QObject* { return nullptr; };
    h.FreeJobManager = [](QObject*) {};
    h.RunFromCommandLine = [](const QString&, const QString&, const QString&, const QString&) {};
    h.CreatePasswordManager = []() -> QObject* { return nullptr; };
    h.FreePasswordManager = [](QObject*) {};
    h.DisableAllProfiles = [] {};
    h.OpenLastProfile = [](const QByteArray&, const QString&) { return false; };
    h.OpenProfileNode = [](const QString&) { return false; };
    h.RebuildProfileTree = [] {};
    h.RepaintProfileNodes = [](TBackupSet*) {};
    h.DeleteProfileNodes = [](TBackupSet*) {};
    h.RunAutoUpdateCheck = [] {};
    h.CountNewProfileLogs = [] { return 0; };
    h.PurgeOldLogs = [] { return 0; };
    h.ShowJobWindow = [](QObject*) {};
    h.DeleteJobNode = [](TJobInfo*) {};
    h.ViewFile = [](const QString&) {};
    h.FocusedProfileGroupID = [] { return QByteArray(); };
    h.EndRunningJobsView = [] {};
    h.EndProfilesView = [](TZEVBProfileGroups*) { return false; };
    h.EndProfileItemsView = [] { EndMainItemsView(); };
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
