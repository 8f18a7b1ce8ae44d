// The program's shared image lists and its named icons. Every image index that a view, dialog
// or button uses refers to one of these lists. One instance per program (Instance()), made by
// the program's start-up and owned by its main window. GUI thread only.
#pragma once
#include "zevimagelist.h"

#include <QObject>
#include <QStringList>

// Indexes of the pictures that the views and dialogs use by number.
namespace zevbimages {
// ImageListTreeViews
enum TreeView : int {
    tvProfilesRoot = 0,
    tvFolderClosed = 2, // profile group, storage group
    tvFolderOpen = 3,
    tvProfileBackup = 4,
    tvProfileCleanup = 5,
    tvProfileSync = 8,
    tvLocalFolder = 10,
    tvLocalFolderOpen = 11,
    tvFile = 12, // also the "Scanning..." placeholder
    tvFileAlt = 13,
    tvMessageInfo = 15, // message-bar level icons: base 15 + level
    tvMessageWarning = 16,
    tvMessageError = 17, // also "Invalid item" and other error entries
    tvOverlayMissing = 18, // registered as overlay 0
    tvResultSuccess = 20,
    tvResultErrors = 21,
    tvEncryption = 25,
    tvCategoryClosed = 28, // "All Profiles"
    tvCategoryOpen = 29,
    tvRegistry = 30,
    tvFtpServer = 32,
    tvOverlayLink = 34, // registered as overlay 1
    tvSyncPair = 45,
    tvSyncCopyLR = 81, // synchronisation actions: the mode page and the preview's tool buttons
    tvSyncUpdate = 82,
    tvSyncCopyRL = 83,
    tvSyncUpdateRL = 84,
    tvSyncDelete = 85,
    tvPathMacro = 91,
    tvSchedule = 104,
};
// ImageListMessages: the log level is the index.
enum Message : int { msgInformation = 0, msgWarning = 1, msgError = 2, msgSuccess = 3 };
// ImageListBig
enum Big : int { bigAdvanced = 15, bigPassword = 16 };
// ImageListExtra
enum Extra : int { extraInsertMedia = 10 };
// Image counts at start.
enum Count : int {
    countMenu = 66, countMessages = 4, countTreeViews = 106, countBig = 25, countExtra = 16, countTreeViewsEx = 1
};
} // namespace zevbimages

class TZEVBDataModule : public QObject {
    Q_OBJECT
public:
    // Loads the six lists; the first instance made becomes Instance().
    explicit TZEVBDataModule(QObject* parent = nullptr);
    ~TZEVBDataModule() override;
    static TZEVBDataModule* Instance();

    TZEVImageList* ImageListMenu() const { return FMenu; }
    TZEVImageList* ImageListMessages() const { return FMessages; }
    TZEVImageList* ImageListTreeViews() const { return FTreeViews; }
    TZEVImageList* ImageListBig() const { return FBig; }
    TZEVImageList* ImageListExtra() const { return FExtra; }
    TZEVImageList* ImageListTreeViewsEx() const { return FTreeViewsEx; }

    // Appends the icon to ImageListTreeViewsEx under the name and returns its index; -1 (nothing
    // added) for an empty name or a null icon. The name is not looked up first.
    int AddNamedIcon(const QIcon& icon, const QString& name);
    // The index of the first name equal without case, -1 when none (or when that index has no
    // image). "_EMPTY" names image 0.
    int FindNamedIcon(const QString& name) const;
    QStringList NamedIcons() const { return FNames; }

private:
    TZEVImageList* FMenu;
    TZEVImageList* FMessages;
    TZEVImageList* FTreeViews;
    TZEVImageList* FBig;
    TZEVImageList* FExtra;
    TZEVImageList* FTreeViewsEx;
    QStringList FNames;
};
