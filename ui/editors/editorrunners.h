// Puts the profile editor behind the main program's dialog runners: editing a profile or the
// template, the new-profile wizard, the schedule dialog and the item editor; and installs the task
// pages.
#pragma once

void InstallProfileEditor();
// Puts the FTP dialogs and the source pickers behind the dialog runners.
void InstallSourceDialogs();
