/*
 * Hosts the viewer frame in a modal dialog and decides what its caption says. ViewItem offers the
 * file to its plug-in first and falls back to ViewText, which enters exec() only once the frame
 * has opened the file. The static helpers keep the dialog on the stack, so they return after it
 * has closed and its destructor has run. Closing goes through done(), which empties the text,
 * while a plug-in view lasts until the destructor, where the placement is stored too.
 */
#include "viewerform.h"

#include "archivecontentpaths.h"
#include "formdesktop.h"
#include "viewerframe.h"
#include "zevbuidesktopui.h"
#include "zevtextviewer.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevvisibletext.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace {
TZEVWndOptions* PlacementOptions()
{
    TZEVBUIDesktop* desktop = FormDesktop();
    return desktop ? desktop->GetWndViewerOpt() : nullptr;
}

// What the caption names: an archive's entry by the archive's name and the entry's path as the
// archive's content shows it, never by the temporary copy it was extracted to; a file by its path.
QString ShownName(const QString& localFile, TBackupSet* profile, const QString& storedPath, QObject* item)
{
    // The cast gives null for a null item as well as for one of another type; both then show the
    // local path.
    const auto* archive = qobject_cast<const TArchiveItem*>(item);
    if (storedPath.isEmpty() || !archive)
        return ViewerShownPath(localFile);
    QString name = archive->FileName;
    // Keeps what follows the last separator of either kind: in D:\b\x.zip it is at index 4, so
    // mid(5) gives x.zip. Without a separator both searches give -1 and the whole name stays.
    name = name.mid(qMax(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/'))) + 1);
    return VisibleText(name + QStringLiteral(": ") + ArchiveEntryShownPath(profile, storedPath, archive->ReadByDirectory()));
}
} // namespace

TfrmViewer::TfrmViewer(QWidget* parent) : QDialog(parent), FFrame(new TframeViewer(this))
{
    setObjectName(QStringLiteral("frmViewer"));
    setWindowTitle(ZEVTranslate("View"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FFrame);
    resize(760, 540);
    if (TZEVWndOptions* options = PlacementOptions())
        RestoreFormPlacement(this, options);
}

TfrmViewer::~TfrmViewer()
{
    // The frame is a child, deleted only after this body, so its panel still exists while the
    // plug-in closes its view. The frame's own destructor then finds nothing left to release.
    FFrame->ClosePluginView();
    if (TZEVWndOptions* options = PlacementOptions())
        StoreFormPlacement(this, options);
}

bool TfrmViewer::ViewFile(const QString& path)
{
    return ViewText(path, ViewerShownPath(path));
}

bool TfrmViewer::ViewText(const QString& path, const QString& shown)
{
    if (!FFrame->ViewFile(path))
        return false;
    setWindowTitle(ZEVTranslate("View") + QLatin1Char(' ') + shown);
    FFrame->TextViewer()->setFocus();
    exec();
    return true;
}

bool TfrmViewer::ViewItem(const QString& localFile, TBackupSet* profile, const QString& storedPath, QObject* item)
{
    const QString shown = ShownName(localFile, profile, storedPath, item);
    if (FFrame->OpenPluginView(localFile, profile, storedPath, item)) {
        setWindowTitle(ZEVTranslate("View") + QLatin1Char(' ') + shown);
        exec();
        return true;
    }
    return ViewText(localFile, shown);
}

void TfrmViewer::ShowFile(const QString& path, QWidget* parent)
{
    TfrmViewer viewer(parent ? parent : QApplication::activeWindow());
    viewer.ViewFile(path);
}

void TfrmViewer::ShowItem(const QString& localFile, QObject* profile, const QString& storedPath, QObject* item,
                          QWidget* parent)
{
    TfrmViewer viewer(parent ? parent : QApplication::activeWindow());
    viewer.ViewItem(localFile, qobject_cast<TBackupSet*>(profile), storedPath, item);
}

bool TfrmViewer::focusNextPrevChild(bool next)
{
    // The plug-in's window moves its own focus.
    if (FFrame->PluginSheetShown())
        return false;
    return QDialog::focusNextPrevChild(next);
}

void TfrmViewer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F3 || event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    // Accepted and dropped here, these keys do not reach QDialog's handler; others, such as Enter,
    // still do.
    if (FFrame->PluginSheetShown()) {
        switch (event->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: event->accept(); return;
        default: break;
        }
    }
    QDialog::keyPressEvent(event);
}

void TfrmViewer::done(int result)
{
    // reject() and the window's close button both end here, so the text is emptied before exec()
    // returns.
    FFrame->Clear();
    QDialog::done(result);
}
