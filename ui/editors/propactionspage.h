// The "Pre/Post Actions" page: the actions run before, after and on error of a job. The lists
// edit the working copy's actions directly.
#pragma once
#include "propertiespage.h"

class QListWidget;
class QPushButton;
class TZEVActions;

class TZEVActionsPage : public TZEVPropertiesPage {
    Q_OBJECT
public:
    explicit TZEVActionsPage(QWidget* parent = nullptr);
    void LoadProfile(TBackupSet* profile) override;
    // List 1 before, 2 after, 3 on error.
    QListWidget* List(int list) const { return FLists.at(list - 1); }
    void AddAction(int list);
    void EditAction(int list);
    void RemoveAction(int list);
    void MoveAction(int list, int delta);

private:
    TZEVActions* Actions(int list) const;
    void FillList(int list, int select = -1);

    QList<QListWidget*> FLists;
};
