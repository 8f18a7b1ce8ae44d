#include "mainhooks.h"

#include "archiveviews.h"
#include "backupsetsmanager.h"
#include "frmmain.h"
#include "mainlayout.h"
#include "profileviews.h"
#include "zevbdatamodule.h"
#include "zevbglobals.h"
#include "zevbjobmanager.h"
#include "zevheadernotifications.h"

#include <QApplication>

#include <QMainWindow>

namespace {

TZEVBMainHooks DefaultHooks()
{
    TZEVBMainHooks h;
    h.CreateDataModule = [](QMainWindow* w) -> QObject* { return new TZEVBDataModule(w); };
    h.CreateViews = [](QMainWindow* w) {
        CreateProfileViews(w);
        CreateArchiveViews(w);
    };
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
    h.MainWindowInterface = []() -> IZEVBMainWindow* { return ArchiveViewsWindow(); };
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
    h.SendProfileAdded = [](TBackupSet*) {};
    h.SendAbortJob = [](const QByteArray&) {};
    h.SendRunSchedule = [](TBackupSet*, const QByteArray&) {};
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
    h.RunProfile = [](TBackupSet* profile, bool startDialog) {
        if (TZEVBJobManager* manager = GlobalJobManager())
            manager->RunProfile(profile, jiNormal, !startDialog);
    };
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
    h.DeleteJobNode = [](TJobInfo* job) {
        if (TZEVBJobManager* manager = GlobalJobManager())
            manager->DeleteJobRow(job);
    };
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
