/*
 * Connects the filter, file size and filter tool dialogs to the shared runner table and offers a
 * second, richer way into the filter options for a whole profile. Runners get no parent widget, so
 * each picks its owner when it is called.
 */
#include "filterrunners.h"

#include "dialogrunners.h"
#include "frmedittool.h"
#include "frmfilesize.h"
#include "frmfilteroptions.h"

#include "foundation/zevcommon.h"
#include "profile/backupset.h"

#include <QApplication>

namespace {

QWidget* DialogOwner()
{
    // An open modal dialog comes first, so that the new one is stacked above it and not behind.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// A named type and not a lambda, because OwnFilterOptionsRunner recognises it by asking
// std::function for a target of this type.
struct TFilterOptionsRunner {
    int operator()(const QString& caption, TBackupFilterOptions* options, TBackupFilterOptions* parentOptions,
                   bool& includeProfileFilters) const
    {
        return TfrmFilterOptions::Run(DialogOwner(), caption, options, parentOptions, includeProfileFilters);
    }
};

} // namespace

bool OwnFilterOptionsRunner()
{
    return DialogRunners().FilterOptions.target<TFilterOptionsRunner>() != nullptr;
}

int RunProfileFilterOptions(QWidget* parent, TBackupSet* profile)
{
    bool includeProfileFilters = false;
    return TfrmFilterOptions::Run(parent, ZEVTranslate("Profile Filter Options"), profile->GetFilterOptions(),
                                  nullptr, includeProfileFilters, true, profile->BackupSetType == bsSync, profile);
}

void InstallFilterDialogs()
{
    TZEVBDialogRunners& runners = DialogRunners();
    runners.FilterOptions = TFilterOptionsRunner();
    runners.FileSize = [](qint64& size) { return TfrmFileSize::Execute(DialogOwner(), size); };
    runners.EditTool = [](QString& title, QString& fileExts) {
        return TfrmEditTool::Execute(DialogOwner(), title, fileExts);
    };
}
