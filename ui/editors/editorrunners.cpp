/*
 * Fills the shared table behind DialogRunners() with lambdas, so that callers holding only that
 * table can open the schedule dialog and the profile editor. The two profile lambdas build the
 * editor as a local, run it, and copy its outcome into the caller's reference parameters before it
 * is destroyed.
 */
#include "editorrunners.h"

#include "dialogrunners.h"
#include "frmbackupitem.h"
#include "frmproperties.h"
#include "frmschedule.h"
#include "frmtaskpages.h"

#include <QApplication>
#include <QMainWindow>

namespace {

QWidget* EditorOwner()
{
    // The first visible main window in Qt's list wins; a hidden one is passed over and cannot
    // become the owner of a dialog.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible())
            return widget;
    return QApplication::activeWindow();
}

} // namespace

void InstallProfileEditor()
{
    InstallTaskPages();
    DialogRunners().ScheduleEditor = [](TZEVScheduleParams* schedule, TBackupSet* profile) {
        return TfrmSchedule::ExecuteEdit(schedule, profile, EditorOwner());
    };
    InstallItemEditor();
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
        // Reset first, so a cancelled wizard hands back defaults and not what an earlier call left
        // in the caller's variable.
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
