// Puts the filter dialogs behind the main program's dialog runners: the filter options, the size
// dialog and the named-filter dialog.
#pragma once

class QWidget;
class TBackupSet;

void InstallFilterDialogs();

// True while the filter options runner is this program's own dialog (not one a test set).
bool OwnFilterOptionsRunner();
// The profile's own filter options: full-path part hidden, the profile's items listed, masks
// only for a synchronisation profile. Modal result.
int RunProfileFilterOptions(QWidget* parent, TBackupSet* profile);
