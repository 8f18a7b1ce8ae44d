#include "editorrunners.h"

#include "dialogrunners.h"
#include "filterrunners.h"
#include "frmbackupitem.h"
#include "frmpasswordmanager.h"
#include "frmlocation.h"
#include "frmprofilegroup.h"
#include "frmproperties.h"
#include "frmschedule.h"
#include "frmschredoptions.h"
#include "frmsmtpadvanced.h"
#include "frmsyncitem.h"
#include "frmtaskpages.h"
#include "frmvariables.h"
#include "frmzevactionlist.h"

#include <QApplication>
#include <QMainWindow>

QWidget* EditorOwner()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible())
            return widget;
    return QApplication::activeWindow();
}

void InstallSmallEditorDialogs()
{
    // The dialogs open over the active window (the editor that asks), else the main window.
    const auto owner = [] { return QApplication::activeWindow() ? QApplication::activeWindow() : EditorOwner(); };
    DialogRunners().Variables = [owner](int groups, QString& variable) {
        return TfrmVariables::Execute(owner(), groups, variable);
    };
    DialogRunners().PasswordManager = [owner](TBackupSet* profile) {
        return TfrmPasswordManager::Execute(profile, owner());
    };
    DialogRunners().DeletionOptions = [owner](int& entry) { return TfrmSchredOptions::Execute(owner(), entry); };
    DialogRunners().ActionEditor = [owner](TZEVAction* action) { return TfrmZEVActionList::Execute(action, owner()); };
    DialogRunners().SMTPAdvanced = [owner](TZEVBSMTPConnectionParams* params, const TZEVBSMTPConnectionParams* server) {
        return TfrmSMTPAdvancedForm::Execute(params, server, owner());
    };
}

void InstallProfileEditor()
{
    InstallTaskPages();
    DialogRunners().ScheduleEditor = [](TZEVScheduleParams* schedule, TBackupSet* profile) {
        return TfrmSchedule::ExecuteEdit(schedule, profile, EditorOwner());
    };
    InstallItemEditor();
    InstallSmallEditorDialogs();
    InstallFilterDialogs();
    InstallSyncItemEditor();
    InstallLocationDialog();
    InstallProfileGroupDialog();
    DialogRunners().ProfileProperties = [](TBackupSet* profile, int page, bool& saved, bool& schedulesChanged) {
        TfrmProperties editor(EditorOwner());
        const int result = editor.EditProfile(profile, page);
        saved = result == 1;
        schedulesChanged = editor.SchedulesChanged;
        return result;
    };
    DialogRunners().NewProfile = [](const QString& startFolder, int type, bool singleSource,
                                    TZEVBNewProfileResult& made) {
        TfrmProperties editor(EditorOwner());
        const int result = editor.NewProfile(startFolder, TZEVBackupSetType(type), singleSource);
        made = TZEVBNewProfileResult();
        if (result == 1) {
            made.Created = editor.NewProfileObject;
            made.SchedulesChanged = editor.SchedulesChanged;
            made.WindowsTasksChanged = editor.WindowsTasksChanged;
            made.RunProfile = editor.RunProfile();
            made.SimulatedRun = editor.SimulatedRun();
            made.RunWizardAgain = editor.RunWizardAgain();
        }
        return result;
    };
}
