// The "Synchronize" dialog: the preview of one synchronisation pair, and the editor through
// which the profile items view adds a pair (the editor's wizard first) and edits one. The pair
// is changed in memory; the caller saves the profile after OK.
#pragma once
#include <QDialog>
#include "profile/backupitem.h"
#include "profile/backupset.h"

#include <QPointer>
#include <memory>

class QTimer;
class TframeSyncItemPreview;
namespace Ui {
class TfrmSyncPreview;
}

class TfrmSyncPreview : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSyncPreview(QWidget* parent = nullptr);
    ~TfrmSyncPreview() override;

    // Modal; the modal result (1 OK, 2 Cancel). A new pair whose wizard is cancelled is removed.
    static int ExecuteNew(QWidget* parent, TBackupSet* profile);
    static int ExecuteEdit(QWidget* parent, TBackupSet* profile, TBackupItem* item, bool editable);

    TframeSyncItemPreview* Frame() const;
    // The dialog open now (tests drive it), nullptr when none.
    static TfrmSyncPreview* Current();

public slots:
    void tmrStartTimer();
    void btnRefreshClick();
    void cbAutoUpdateClick();
    void btnCloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void done(int result) override;

private:
    static int Run(QWidget* parent, TBackupSet* profile, TBackupItem* item, bool isNew, bool editable,
                   const QString& title);

    std::unique_ptr<Ui::TfrmSyncPreview> ui;
    QTimer* FTimer;
    QPointer<TBackupSet> FProfile;
    QPointer<TBackupItem> FItem;
    bool FNew = false;
    bool FEditable = true;
    int FPendingResult = -1; // a close asked for while a scan ran
};
