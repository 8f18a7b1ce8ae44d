// The "Folders" page of a synchronisation pair: the left folder, the right side as a folder, a
// Zip file or an FTP folder, subfolders, filters, tolerances and the comment. The Connection,
// Filters and Options buttons write their results into the pair at once.
#pragma once
#include <QWidget>
#include <memory>

namespace Ui {
class TframeSyncOptionsFolders;
}
class QLineEdit;
class TBackupItem;
class TBackupSet;
class TZEVFolderParams;
class TZEVFTPConnectionBox;

class TframeSyncOptionsFolders : public QWidget {
    Q_OBJECT
public:
    enum TLocation { locFolder, locZip, locFTP };

    explicit TframeSyncOptionsFolders(QWidget* parent = nullptr);
    ~TframeSyncOptionsFolders() override;

    // Fills the location list; once after creation.
    void Setup();
    void Load(TBackupSet* profile, TBackupItem* item);
    void Store();
    // False after showing its message (or after No to "Continue?").
    bool Validate();
    // The comment label and memo (hidden where the profile carries the comment).
    void SetCommentVisible(bool visible);
    TZEVFTPConnectionBox* FTPBox() const { return FFTP; }
    // "Preview..." and "Multiple Items >>", shown where the pair is a profile's only one.
    void SetProfileButtonsVisible(bool visible);

    // The buttons' operations.
    void FiltersClicked();
    void OptionsClicked();

signals:
    void PreviewRequested();
    void MultipleItemsRequested();

private:
    void SetLocation(int location);
    int Location() const;
    void Connection(TZEVFolderParams* params, const QLineEdit* edit);
    void EditPath(QLineEdit* edit);
    void BrowseFolder(QLineEdit* edit);
    void BrowseFile();
    // Tests (creating it when missing) and write-tests folder silently; a failure asks "Continue?".
    bool CheckRightFolder(const QString& folder);

    std::unique_ptr<Ui::TframeSyncOptionsFolders> ui;
    TZEVFTPConnectionBox* FFTP;
    TBackupSet* FProfile = nullptr;
    TBackupItem* FItem = nullptr;
};
