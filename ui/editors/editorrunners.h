// Puts the profile editor behind the main program's dialog runners: editing a profile or the
// template, the new-profile wizard, the schedule dialog, the item editor, the location dialog and
// the profile group dialog; and installs the task pages.
#pragma once

class QWidget;

void InstallProfileEditor();
// Only the small dialogs of the editors: variables, password manager, deletion options, the
// action editor (with its services picker) and the log mail's SMTP settings.
void InstallSmallEditorDialogs();
// The owner of the editors' dialogs: the main window when shown, else the active window.
QWidget* EditorOwner();
// Puts the FTP dialogs and the source pickers behind the dialog runners.
void InstallSourceDialogs();
