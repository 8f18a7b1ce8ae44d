// The "Folders" and "Mode" pages of the profile properties editor for a synchronisation profile
// with a single pair: the synchronisation item editor's frames on the working copy's pair.
#pragma once
#include "propertiespage.h"

class TframeSyncOptionsFolders;
class TframeSyncOptionsMode;

class TZEVSyncFoldersPage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVSyncFoldersPage(QWidget* parent = nullptr);
    // Both pages show the working copy's pair, whichever profile is loaded.
    void LoadProfile(TBackupSet* profile) override;
    // The pair leaves out the profile's filters.
    void StoreProfile(TBackupSet* profile) override;
    bool ValidatePage() override;
    TframeSyncOptionsFolders* Frame() const { return FFrame; }

private:
    TframeSyncOptionsFolders* FFrame;
};

class TZEVSyncModePage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVSyncModePage(QWidget* parent = nullptr);
    void LoadProfile(TBackupSet* profile) override;
    void StoreProfile(TBackupSet* profile) override;
    bool ValidatePage() override;
    TframeSyncOptionsMode* Frame() const { return FFrame; }

private:
    TframeSyncOptionsMode* FFrame;
};
