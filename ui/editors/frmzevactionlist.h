// The action editor ("Action"): the kind of one action of a profile's action lists and its
// parameters. OK writes the action; Cancel puts its kind and "Enabled" back as they were.
#pragma once
#include <QDialog>
#include <QList>
#include <memory>

namespace Ui {
class TfrmZEVActionList;
}
class TZEVAction;
class TZEVActions;
class QWidget;

class TfrmZEVActionList : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZEVActionList(QWidget* parent = nullptr);
    ~TfrmZEVActionList() override;

    // The action edited; set before the dialog is shown. Not owned. An ActionID of
    // "ZEVACTION_NONE" is a new action.
    TZEVAction* Action = nullptr;

    // Shows the editor on the action; the modal result (1 OK).
    static int Execute(TZEVAction* action, QWidget* parent = nullptr);

    // Appends an action of that kind to the offered kinds and its entry to the kind list.
    void AddKind(const QByteArray& actionID);

    void FormShow();
    void cboActionsChange();
    void cbRunWaitClick();
    void edtRunParamsButtonClick();
    void btnSelectServiceClick();
    void btnOkClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    QByteArray SelectedKind() const;
    // The page of a kind: run, close, service, wait or the empty one.
    QWidget* PageOf(const QByteArray& actionID) const;
    bool Refuse(const QString& text, QWidget* field);

    std::unique_ptr<Ui::TfrmZEVActionList> FUi;
    TZEVActions* FKinds;
    QString FServiceName;
    QByteArray FOpenedID;
    bool FOpenedEnabled = true;
};
