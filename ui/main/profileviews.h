// The main window's profiles view and scheduled tasks view: their creation in the window and
// what the window's hooks ask of them. nullptr / false / empty while the views do not exist.
#pragma once
#include <QByteArray>
#include <QString>

class QMainWindow;
class QWidget;
class TBackupSet;
class TframeBackupSets;
class TframeScheduledTasks;
class TZEVBProfileGroups;

// Puts the frame client-aligned into the host.
void PlaceInto(QWidget* host, QWidget* frame);

// The frames of the window (owned by it).
TframeBackupSets* MainProfilesView();
TframeScheduledTasks* MainSchedulesView();

// Creates both frames (once): the profiles view in the "Profiles" box (gbBackupSets) or on the
// main content page, the schedules view on the bottom area's "Schedules" page; applies their
// tree options.
void CreateProfileViews(QMainWindow* window);
// The profile tree rebuilt (groups, profiles) keeping the focused node, and the schedules
// refreshed.
void RebuildProfileViews();
void RepaintProfileViewNodes(TBackupSet* profile);
void ShowProfileViewProgress(TBackupSet* profile, int percent);
// The profile's nodes in both views removed (before the profile is freed).
void DeleteProfileViewNodes(TBackupSet* profile);
bool OpenLastProfile(const QByteArray& groupID, const QString& path);
bool OpenProfileNode(const QString& path);
QByteArray FocusedProfileGroupID();
// The groups' expanded states and the tree options stored; the views end. False without views.
bool EndProfileViews(TZEVBProfileGroups* groups);
