// The "Internal Viewer" window: the viewer frame over the whole window, shown modally for files
// extracted from archives and for text logs. Placement from and to the desktop setting
// WndViewerOpt. F3 and Esc close it; while a plug-in view is shown, Tab and the arrow keys stay
// with the plug-in's window. GUI thread only.
#pragma once
#include <QDialog>

class TBackupSet;
class TframeViewer;

class TfrmViewer : public QDialog {
    Q_OBJECT
public:
    explicit TfrmViewer(QWidget* parent = nullptr);
    // Releases the plug-in view and stores the placement.
    ~TfrmViewer() override;

    // The file as text; on success the caption "View " + path and the window shown modally.
    // False when the file could not be shown.
    bool ViewFile(const QString& path);
    // The file through its plug-in, else (refused, or not a plug-in file) as text.
    // The caption names an archive's entry (item: its archive) by the archive and the entry's path.
    bool ViewItem(const QString& localFile, TBackupSet* profile, const QString& storedPath, QObject* item);

    TframeViewer* Frame() const { return FFrame; }

    // Both as the program's owner calls them: a new window, shown modally, released.
    static void ShowFile(const QString& path, QWidget* parent = nullptr);
    static void ShowItem(const QString& localFile, QObject* profile, const QString& storedPath, QObject* item,
                         QWidget* parent = nullptr);

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    // The file as text, the caption naming it as shown.
    bool ViewText(const QString& path, const QString& shown);
    TframeViewer* FFrame;
};
