// The "Properties" window: a large icon, a read-only title and rows of captioned values; for an
// archive also its volumes with the compression ratio and its comment, which can be saved.
#pragma once
#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TArchiveItem;
class TBackupSet;
struct TZEVBPropertiesRequest;

class TfrmGeneralProperties : public QDialog {
    Q_OBJECT
public:
    TfrmGeneralProperties(QWidget* owner, int iconIndex, const QString& title);

    // Row geometry of the General page.
    static constexpr int kFirstTop = 60, kRowHeight = 18, kSpacerHeight = 1, kRowGap = 4;

    void AddProperty(const QString& caption, const QString& value);
    // The archive whose volumes and comment are shown (before showing).
    void SetArchive(TBackupSet* profile, TArchiveItem* archive);
    // Fills a window from a request and shows it modally.
    static void Run(const TZEVBPropertiesRequest& request, QWidget* owner = nullptr);

    struct TRow {
        QLabel* Caption;
        QLineEdit* Value;
    };
    const QList<TRow>& Rows() const { return FRows; }
    QTabWidget* Pages() const { return FPages; }
    QTreeWidget* Volumes() const { return FVolumes; }
    QPushButton* SaveButton() const { return FSave; }
    QPlainTextEdit* Comment() const { return FComment; }
    bool SaveCommentAllowed = true;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void SaveComment();

    QTabWidget* FPages;
    QWidget* FGeneral;
    QWidget* FVolumesPage;
    QWidget* FCommentPage;
    QProgressBar* FRatio;
    QTreeWidget* FVolumes;
    QPlainTextEdit* FComment;
    QPushButton* FSave;
    QList<TRow> FRows;
    QPointer<TBackupSet> FProfile;
    QPointer<TArchiveItem> FArchive;
    QString FArchiveName; // to find the archive's record again after a reload freed FArchive
};
