// "Filter Options": the inclusion, exclusion and full-path exclusion filters of one filter set,
// with the profile's filters that an item includes, and for the profile's own set the items'
// filters. Filters added, edited or deleted change the set at once; the header boxes and the
// full-path list are written by OK.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmFilterOptions;
}
class QStandardItemModel;
class QTreeView;
class QTreeWidgetItem;
class TBackupFilterCollection;
class TBackupFilterItem;
class TBackupFilterOptions;
class TBackupItem;
class TBackupSet;

class TfrmFilterOptions : public QDialog {
    Q_OBJECT
public:
    // Row data of the two filter trees.
    enum { FilterRole = Qt::UserRole + 1, FlagsRole };
    enum { nfProfileFilter = 0x01 };

    explicit TfrmFilterOptions(QWidget* parent = nullptr);
    ~TfrmFilterOptions() override;

    // Sets the dialog up without showing it; false in single-filter mode (nothing to show).
    bool Prepare(TBackupFilterOptions* parentOptions, TBackupFilterOptions* options, bool includeProfileFilters,
                 bool hideFullPath, bool masksOnly, TBackupSet* profile);
    // The modal result; in single-filter mode the filter item editor's on the first inclusion filter.
    int Execute(TBackupFilterOptions* parentOptions, TBackupFilterOptions* options, bool includeProfileFilters,
                bool hideFullPath, bool masksOnly, TBackupSet* profile);
    // Execute with caption; OK writes the include-profile state into includeProfileFilters.
    static int Run(QWidget* parent, const QString& caption, TBackupFilterOptions* options,
                   TBackupFilterOptions* parentOptions, bool& includeProfileFilters, bool hideFullPath = false,
                   bool masksOnly = false, TBackupSet* profile = nullptr);

    bool IncludeProfileFilters() const { return FIncludeProfileFilters; }

    // The buttons' operations (inclusion true: the inclusion list).
    void AddFilter(bool inclusion);
    void EditFilter(bool inclusion);
    void DeleteFilter(bool inclusion);
    void AddFullPath();
    void EditFullPath();
    void DeleteFullPath();
    void EditProfileItem();
    void OkClicked();

private:
    void LoadTree(bool inclusion);
    void AppendFilterRow(QStandardItemModel* model, TBackupFilterItem* filter, bool profileFilter);
    void LoadFullPaths();
    void LoadProfileItems();
    void UpdateProfileItemRow(QTreeWidgetItem* row);
    void ApplyHeaderBoxes();
    void IncludeProfileClicked();
    QTreeView* Tree(bool inclusion) const;
    QStandardItemModel* Model(bool inclusion) const;
    TBackupFilterCollection* Collection(TBackupFilterOptions* options, bool inclusion) const;

    std::unique_ptr<Ui::TfrmFilterOptions> ui;
    QStandardItemModel* FIncludeModel;
    QStandardItemModel* FExcludeModel;
    TBackupFilterOptions* FParentOptions = nullptr;
    TBackupFilterOptions* FOptions = nullptr;
    TBackupSet* FProfile = nullptr;
    bool FIncludeProfileFilters = false;
    bool FHideFullPath = false;
    bool FMasksOnly = false;
    bool FLoading = false;
};

// The item's include-profile flag, set on the parameters its kind uses.
void SetItemIncludeProfileFilters(TBackupItem* item, bool value);
