// The variables picker ("Variables"): lists the "%"-delimited variables of the groups switched on
// and hands back the chosen one.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmVariables;
}

class TfrmVariables : public QDialog {
    Q_OBJECT
public:
    explicit TfrmVariables(QWidget* parent = nullptr);
    ~TfrmVariables() override;

    // The groups listed; the first three are on when the dialog is made.
    bool ShowDateVariables = true;
    bool ShowApplicationVariables = true;
    bool ShowSystemVariables = true;
    bool ShowProfileVariables = false;
    bool ShowArchiveVariables = false;
    bool ShowFileVariables = false;
    bool ShowJobResultVariables = false;

    // The chosen name between two "%"; empty until a choice.
    QString SelectedVariable;

    // Switches the groups by the bits of TZEVBVariableGroups.
    void SetGroups(int groups);

    void FormShow();
    void btnInsertClick();

    // Shows the dialog with the groups; on OK (1) variable holds the choice.
    static int Execute(QWidget* parent, int groups, QString& variable);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TfrmVariables> FUi;
};
