// Puts the profile editor behind the main program's dialog runners: editing a profile or the
// template, the new-profile wizard, the schedule dialog and the item editor; and installs the task
// pages.
#pragma once

void InstallProfileEditor();
// Only the small dialogs of the editors: variables, password manager, deletion options, the
// action editor (with its services picker) and the log mail's SMTP settings.
void InstallSmallEditorDialogs();
