// The "View Mode" dialogs of the archives view (grouping) and of the archive content view
// (included and not included files). Each edits a settings object of its caller; only OK writes.
#pragma once
#include <QDialog>

class TArchivesViewSettings;
class TArchiveContentViewSettings;

namespace Ui {
class TfrmArchivesViewSettings;
class TfrmArchiveContentViewSettings;
}

class TfrmArchivesViewSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmArchivesViewSettings(QWidget* parent = nullptr);
    ~TfrmArchivesViewSettings() override;
    // Loads the controls, shows the dialog modally; OK stores the choice. The modal result.
    int Execute(TArchivesViewSettings* settings);
    // The controls loaded from the settings (Execute does it before showing).
    void Load(const TArchivesViewSettings* settings);
    void Store(TArchivesViewSettings* settings) const;
    int GroupIndex() const;

private:
    void UpdateSizeControls();
    void ChooseSize();
    Ui::TfrmArchivesViewSettings* ui;
};

class TfrmArchiveContentViewSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmArchiveContentViewSettings(QWidget* parent = nullptr);
    ~TfrmArchiveContentViewSettings() override;
    int Execute(TArchiveContentViewSettings* settings);

private:
    Ui::TfrmArchiveContentViewSettings* ui;
};
