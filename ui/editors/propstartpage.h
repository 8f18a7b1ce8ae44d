// The first and last pages of the new-profile wizard.
#pragma once
#include "propertiespage.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QTreeWidget;
class TZEVBProfileGroups;

// Name (its list: the listed profiles), groups to join and comment.
class TZEVStartPage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVStartPage(QWidget* parent = nullptr);
    void Fill(const QStringList& profileNames, const TZEVBProfileGroups* groups);
    void LoadProfile(TBackupSet* profile) override;
    void StoreProfile(TBackupSet* profile) override;
    bool ValidatePage() override;
    QString ProfileName() const;
    // The IDs of the ticked groups.
    QList<QByteArray> CheckedGroups() const;

    QComboBox* NameBox() const { return FName; }
    QTreeWidget* GroupTree() const { return FGroups; }
    QPlainTextEdit* CommentMemo() const { return FComment; }

private:
    QComboBox* FName;
    QTreeWidget* FGroups;
    QPlainTextEdit* FComment;
};

// What happens after the wizard: run the profile (simulated), or run the wizard once again.
class TZEVFinishPage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVFinishPage(QWidget* parent = nullptr);
    void Reset();
    QCheckBox* RunProfile() const { return FRun; }
    QCheckBox* SimulatedRun() const { return FSimulated; }
    QCheckBox* RunWizardAgain() const { return FAgain; }

private:
    void ApplyRules(QCheckBox* clicked);
    QCheckBox *FRun, *FSimulated, *FAgain;
};
