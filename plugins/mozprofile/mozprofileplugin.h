// The application object of the Mozilla-family profile plug-in: the item page, the exchange
// list of a backup and the restore mapping of stored paths back into the profile folder.
#pragma once
#include "mozprofiledata.h"
#include "zevcustompluginapplication.h"

#include <QPointer>
#include <QSet>
#include <memory>

class TZEVMozProfileParams;
class TfrmMozillaPluginMain;

class TZEVPluginApplication : public TZEVCustomPluginApplication {
public:
    TZEVPluginApplication();
    ~TZEVPluginApplication() override;

    int32_t ShowConfigForm() override;
    int32_t SaveConfig() override;
    int32_t PrepareBackup() override;
    int32_t PrepareRestore() override;
    QString MapRestorePath(const QString& archivedPath) override;
    int32_t PerformRestore() override;
    int32_t EndJob() override;

private:
    void SelectApplication();
    // Loads the job parameters and finds the profile folder; logs the error line when not found.
    bool LoadJobProfile();

    mozprofile::TMozApplication FApp;
    QPointer<TfrmMozillaPluginMain> FPage;
    std::unique_ptr<TZEVMozProfileParams> FJobParams;
    QString FProfileFolder;
    QSet<QString> FWarnedPaths;
};
