/*
 * Binds the main window's hook table to the program's real views, layout, commands, service client
 * and job manager. One table is built on first use and handed out by reference, so a replaced
 * entry is seen by every later caller, and a reset refills that same table. Most entries look up
 * their target at the moment of the call and quietly do nothing, or answer with an empty value,
 * while it does not exist. Creating entries hand back plain QObject pointers, which the matching
 * freeing entries delete.
 */
#include "mainhooks.h"
#include "backupclient.h"

#include "advancedlogsform.h"
#include "archiveviews.h"
#include "backupsetsmanager.h"
#include "framebackupitems.h"
#include "framerunningjobs.h"
#include "frmmain.h"
#include "frmsplash.h"
#include "maincommands.h"
#include "mainlayout.h"
#include "profileviews.h"
#include "viewerform.h"
#include "zevbdatamodule.h"
#include "zevbglobals.h"
#include "zevbitemswindow.h"
#include "zevbjobmanager.h"
#include "zevbpasswordmanager.h"
#include "zevgroupboxwidget.h"
#include "zevheadernotifications.h"

#include <QApplication>

#include <QLayout>
#include <memory>
#include <QMainWindow>

namespace {

// Fills each entry of the table. A hook added to the struct needs a default here too: an empty
// std::function throws std::bad_function_call when called, and callers may rely on every entry
// being set.
TZEVBMainHooks DefaultHooks()
{
    TZEVBMainHooks h;
    h.CreateDataModule = [](QMainWindow* w) -> QObject* { return new TZEVBDataModule(w); };
    h.CreateViews = [](QMainWindow* w) {
        CreateProfileViews(w);
        // The items view goes into the existing layout of gbBackupItems. Without that box, or when
        // it has no layout, no items view is created here, but the other views still are.
        if (QWidget* box = w->findChild<QWidget*>(QStringLiteral("gbBackupItems")); box && box->layout())
            box->layout()->addWidget(CreateMainItemsView(box));
        CreateRunningJobsView(w);
        CreateArchiveViews(w);
    };
    // The layout object must already exist for this window, since the result of Of is used
    // unchecked; the same holds for ApplyLayout and StoreLayout.
    h.CreateMessageBars = [](QMainWindow* w) -> QObject* { return TZEVBMainLayout::Of(w)->CreateMessageBars(); };
    // Deleting through QObject runs the derived destructor, as QObject's is virtual, and a null
    // pointer is harmless. The other freeing hooks rely on this too.
    h.FreeMessageBars = [](QObject* bars) { delete bars; };
    // The bars are read from zevbmain::MessageBars at each call, not captured, so a message that
    // comes while there are none is dropped. onClick is copied into the handler because the click
    // comes after this call has returned, and it may be empty.
    h.AddMessageBar = [](const QString& text, std::function<void()> onClick) {
        if (auto* bars = qobject_cast<TZEVHeaderNotifications*>(zevbmain::MessageBars))
            bars->AddMessage(text, 0, QString(), [onClick](TZEVHeaderMessageOptions*) {
                if (onClick)
                    onClick();
            }, true, true);
    };
    h.ApplyLayout = [](QMainWindow* w) { TZEVBMainLayout::Of(w)->ApplyWorkspaceLayout(); };
    h.StoreLayout = [](QMainWindow* w) { TZEVBMainLayout::Of(w)->StoreLayout(); };
    h.MainWindowInterface = []() -> IZEVBMainWindow* {
        // The commands answer for the window, the archive views and the items view, once there,
        // for their halves.
        IZEVBMainWindow* commands = TZEVBMainCommands::Instance();
        // The archive views are layered over the commands and then take their place for the steps
        // below. The base is set again on each call, so it follows the current commands object,
        // even when that is nullptr.
        if (TZEVBArchiveViewsWindow* archives = ArchiveViewsWindow()) {
            archives->SetBase(commands);
            commands = archives;
        }
        // With one part missing the answer is whatever exists so far: the archive views or the
        // plain commands without an items view, nullptr without either.
        TframeBackupItems* items = MainItemsView();
        if (!commands || !items)
            return commands;
        // Kept between calls so that callers get the same object while both parts stay the same.
        // Example: built for commands A and items B, it is returned again for A and B; once the
        // archive views appear, the first part differs and a new one is made. Rebuilding destroys
        // the previous object, so a pointer from an earlier call must not be held on to.
        static std::unique_ptr<TZEVBItemsMainWindow> window;
        static std::pair<IZEVBMainWindow*, TframeBackupItems*> madeFor;
        // The window's Items() is gone once its view ended: a later run may have its commands and
        // view at the same addresses, so the addresses alone cannot tell a stale window.
        if (!window || !window->Items() || madeFor != std::pair<IZEVBMainWindow*, TframeBackupItems*>(commands, items)) {
            // The cast gives nullptr when the view's parent is not a TZEVGroupBoxWidget.
            window = std::make_unique<TZEVBItemsMainWindow>(commands, items,
                                                            qobject_cast<TZEVGroupBoxWidget*>(items->parentWidget()));
            madeFor = {commands, items};
        }
        return window.get();
    };
    // The splash has no parent, so it lives until ReleaseSplash deletes it.
    h.CreateSplash = []() -> QObject* {
        auto* splash = new TfrmSplash();
        splash->show();
        return splash;
    };
    h.SetSplashStatus = [](QObject* splash, const QString& status) {
        if (auto* s = qobject_cast<TfrmSplash*>(splash))
            s->SetStatus(status);
    };
    h.ReleaseSplash = [](QObject* splash) { delete splash; };
    h.ShowMainContent = [] {
        if (TZEVBMainLayout* layout = TZEVBMainLayout::Instance())
            layout->ShowMainContent();
    };
    h.ShowHome = [] {
        if (TZEVBMainLayout* layout = TZEVBMainLayout::Instance())
            layout->ShowHome();
    };
    h.CreateServiceClient = []() -> QObject* {
        auto* client = new TBackupClient();
        // The window's status says when it gets no job news from the service, and why.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<TfrmMain*>(widget); window && !window->ShutDownDone()) {
                QObject::connect(client, &TBackupClient::LinkNoticeChanged, window, &TfrmMain::SetServiceLinkNotice);
                // The connection only delivers later changes, so the notice the client already
                // holds is handed over once here.
                window->SetServiceLinkNotice(client->LinkNotice());
            }
        return client;
    };
    h.FreeServiceClient = [](QObject* client) { delete client; };
    // Without a client the answer is a default-constructed status, and IsServiceRunningIn answers
    // false.
    h.GetServiceState = [] {
        return TBackupClient::Instance() ? TBackupClient::Instance()->GetServiceState() : TServiceStatus();
    };
    h.IsServiceRunningIn = [](const TServiceStatus& status) {
        return TBackupClient::Instance() && TBackupClient::Instance()->IsServiceRunning(status);
    };
    h.StartService = [](bool quiet) {
        if (TBackupClient* client = TBackupClient::Instance())
            client->StartService(quiet);
    };
    h.ForeignServiceNotice = [](const TServiceStatus& status) {
        return TBackupClient::Instance() ? TBackupClient::Instance()->ForeignServiceNotice(status) : QString();
    };
    h.ConnectService = [] {
        // A live link is kept: made again it would only be announced twice.
        if (TBackupClient* client = TBackupClient::Instance(); client && !client->IsConnected())
            client->Connect();
    };
    // Without a client the message is dropped, not queued; the other Send entries do the same.
    h.SendProfileChanged = [](TBackupSet* profile) {
        if (TBackupClient* client = TBackupClient::Instance())
            client->SendProfileChanged(profile);
    };
    h.SendProfileDeleted = [](TBackupSet* profile) {
        if (TBackupClient* client = TBackupClient::Instance())
            client->SendProfileDeleted(profile);
    };
    h.SendProfileAdded = [](TBackupSet* profile) {
        if (TBackupClient* client = TBackupClient::Instance())
            client->SendProfileAdded(profile);
    };
    h.SendProfileMoved = [](const QByteArray& oldKey, const QString& newPath) {
        if (TBackupClient* client = TBackupClient::Instance())
            client->SendProfileMoved(oldKey, newPath);
    };
    h.SendAbortJob = [](const QByteArray& jobID) {
        if (TBackupClient* client = TBackupClient::Instance())
            client->SendAbortJob(jobID);
    };
    h.SendRunSchedule = [](TBackupSet* profile, const QByteArray& scheduleID) {
        if (TBackupClient* client = TBackupClient::Instance())
            client->SendRunSchedule(profile, scheduleID);
    };
    h.CreateJobManager = []() -> QObject* {
        auto* manager = new TZEVBJobManager(GlobalBackupSetsManager());
        // Windows already shut down are skipped. Should several qualify, the last one in the list
        // wins.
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
        // The manager's last argument has the opposite sense of startDialog: true here is passed
        // on as false.
        if (TZEVBJobManager* manager = GlobalJobManager())
            manager->RunProfile(profile, jiNormal, !startDialog);
    };
    h.CreatePasswordManager = []() -> QObject* { return new TZEVBPasswordManager; };
    h.FreePasswordManager = [](QObject* manager) { delete manager; };
    // Only shows the disabled state through ShowProfilesDisabled; it does not go through
    // DisableAllProfilesClick.
    h.DisableAllProfiles = [] {
        if (TZEVBMainCommands* commands = TZEVBMainCommands::Instance())
            commands->ShowProfilesDisabled();
    };
    h.OpenLastProfile = [](const QByteArray& groupID, const QString& path) { return OpenLastProfile(groupID, path); };
    h.OpenProfileNode = [](const QString& path) { return OpenProfileNode(path); };
    h.RebuildProfileTree = [] { RebuildProfileViews(); };
    h.RepaintProfileNodes = [](TBackupSet* profile) { RepaintProfileViewNodes(profile); };
    h.ShowProfileProgress = [](TBackupSet* profile, int percent) { ShowProfileViewProgress(profile, percent); };
    h.DeleteProfileNodes = [](TBackupSet* profile) { DeleteProfileViewNodes(profile); };
    h.RunAutoUpdateCheck = [] {
        // false marks the check as automatic, not asked for by the user.
        if (TZEVBMainCommands* commands = TZEVBMainCommands::Instance())
            commands->CheckForUpdates(false);
    };
    h.CountNewProfileLogs = [] { return ::CountNewProfileLogs(); };
    h.PurgeOldLogs = [] { return ::PurgeOldLogs(); };
    h.ShowJobWindow = [](QObject* window) {
        if (TZEVBJobManager* manager = GlobalJobManager())
            manager->ShowJobWindow(window);
    };
    h.DeleteJobNode = [](TJobInfo* job) {
        if (TZEVBJobManager* manager = GlobalJobManager())
            manager->DeleteJobRow(job);
    };
    h.ViewFile = [](const QString& path) { TfrmViewer::ShowFile(path); };
    h.FocusedProfileGroupID = [] { return FocusedProfileGroupID(); };
    h.EndRunningJobsView = [] { EndRunningJobsView(); };
    h.EndProfilesView = [](TZEVBProfileGroups* groups) { return EndProfileViews(groups); };
    h.EndProfileItemsView = [] { EndMainItemsView(); };
    // Does nothing, yet must be set so that tracing code can call it without testing it first.
    h.Trace = [](const QString&) {};
    return h;
}

} // namespace

// The table is built on the first call, which avoids depending on the initialisation order of
// globals in other source files.
TZEVBMainHooks& MainHooks()
{
    static TZEVBMainHooks hooks = DefaultHooks();
    return hooks;
}

void ResetMainHooks()
{
    // Assigns into the existing table, so references obtained earlier stay valid and see the
    // defaults. Calling this from within a running hook would destroy the function being executed.
    // The object kept by MainWindowInterface is not part of the table and survives the reset.
    MainHooks() = DefaultHooks();
}
