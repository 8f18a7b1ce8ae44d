#include "mainhooks.h"

#include "backupsetsmanager.h"
#include "frmmain.h"
#include "zevbdatamodule.h"
#include "zevbjobmanager.h"

#include <QApplication>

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
    h.CreateJobManager = []() -> QObject* {
        auto* manager = new TZEVBJobManager(GlobalBackupSetsManager());
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<TfrmMain*>(widget); window && !window->ShutDownDone())
                manager->Window = window;
        return manager;
    };
    h.FreeJobManager = [](QObject* manager) { delete manager; };
    h.RunFromCommandLine = [](const QString& p1, const QString& p2, const QString& p3, const QString& origin) {
        if (TZEVBJobManager* manager = GlobalJobManager())
            manager->RunFromCommandLine(p1, p2, p3, origin);
    };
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
    h.DeleteJobNode = [](TJobInfo* job) {
        if (TZEVBJobManager* manager = GlobalJobManager())
            manager->DeleteJobRow(job);
    };
    h.ViewFile = [](const QString&) {};
    h.FocusedProfileGroupID = [] { return QByteArray(); };
    h.EndRunningJobsView = [] {};
    h.EndProfilesView = [](TZEVBProfileGroups*) { return false; };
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
