/*
 * Shows a file either on a text sheet or on a sheet whose panel is handed to a plug-in as the
 * parent window. ViewFile checks the file, picks the text mode from its first bytes and opens it;
 * OpenPluginView resolves the stored path, creates a plug-in instance and opens its viewer. FEntry
 * and FInstance describe the live instance from its creation until it is freed, and resizes of the
 * panel are passed on to it. Searches start in Find and end with the text viewer's FindFinished
 * signal; FBusy spans the two and pairs the busy cursor calls.
 */
#include "viewerframe.h"

#include "ui_viewerframe.h"
#include "viewerfind.h"
#include "zevbusycursor.h"
#include "zevdialogqueue.h"
#include "zevtextviewer.h"

#include "engine/plugins/zevbplugins.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevvisibletext.h"
#include "foundation/zevcommonfiles.h"
#include "platform/fileops.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbadvancedplugins.h"
#include "profile/zevstoragepath.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QResizeEvent>

namespace pf = zevb::platform;
using namespace zevpluginbinding;

namespace {

// The window the plug-in gets as the application's: the main window when there is one.
QWidget* ApplicationWindow(QWidget* fallback)
{
    // With no main window, window() climbs from the fallback to the top-level widget that holds
    // it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w))
            return w;
    return fallback ? fallback->window() : nullptr;
}

QString ProgramTempFolder()
{
    // The work settings' folder wins when it is set; an empty one falls through to the program
    // settings, and without those the result is empty.
    if (const TZEVBWorkSettings* work = GlobalWorkSettings(); work && !work->TempFolder.isEmpty())
        return work->TempFolder;
    const TZVBSettings* program = GlobalProgramSettings();
    return program ? program->TempFolder : QString();
}

} // namespace

QString ViewerShownPath(const QString& path)
{
    const QString native = pf::NativePath(path);
    // When the conversion yields nothing, the path is shown as given, so a message still names the
    // file.
    return VisibleText(native.isEmpty() ? path : native);
}

TframeViewer::TframeViewer(QWidget* parent) : QWidget(parent), FUi(std::make_unique<Ui::TframeViewer>())
{
    FUi->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frameViewer"));
    // The texts set by setupUi serve as the translation keys, so this has to run once, before
    // anything else changes them.
    for (QAction* a : {FUi->actSaveAs, FUi->actFind, FUi->actWrapText, FUi->actCopy, FUi->actSelectAll, FUi->actFindDialog})
        a->setText(ZEVTranslate(a->text().toUtf8().constData()));
    FTextMenu = new QMenu(this);
    FTextMenu->setObjectName(QStringLiteral("pmText"));
    FTextMenu->addAction(FUi->actCopy);
    FTextMenu->addAction(FUi->actSelectAll);
    FTextMenu->addSeparator();
    FTextMenu->addAction(FUi->actFindDialog);
    // The shortcuts work while the text has the focus.
    FUi->TextViewer->addAction(FUi->actCopy);
    FUi->TextViewer->addAction(FUi->actSelectAll);
    FUi->TextViewer->addAction(FUi->actFindDialog);
    FUi->actCopy->setEnabled(false);
    FUi->TextViewer->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    connect(FUi->TextViewer, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { FTextMenu->popup(FUi->TextViewer->mapToGlobal(pos)); });
    connect(FUi->TextViewer, &TZEVTextViewer::SelectionChanged, this,
            [this] { FUi->actCopy->setEnabled(FUi->TextViewer->HasSelection()); });
    connect(FUi->actCopy, &QAction::triggered, this, [this] {
        // The message is for a copy that failed; with nothing selected the command does nothing.
        if (FUi->TextViewer->HasSelection() && !FUi->TextViewer->CopySelection())
            ShowMessageBox(ZEVTranslate("The selection is too large to copy."), mtWarning);
    });
    connect(FUi->actSelectAll, &QAction::triggered, FUi->TextViewer, &TZEVTextViewer::SelectAll);
    const auto openFind = [this] {
        TfrmFindText* dialog = FindDialog();
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        // The dialog may already be open from an earlier search, so it is brought forward and the
        // focus put back into its text field.
        dialog->edtFindWhat->setFocus();
    };
    connect(FUi->actFind, &QAction::triggered, this, openFind);
    connect(FUi->actFindDialog, &QAction::triggered, this, openFind);
    connect(FUi->actWrapText, &QAction::toggled, FUi->TextViewer, &TZEVTextViewer::SetWordWrap);
    connect(FUi->actSaveAs, &QAction::triggered, this, &TframeViewer::SaveAs);
    connect(FUi->TextViewer, &TZEVTextViewer::FindFinished, this, [this] {
        // Ends the cursor only if Find began it, so a finish signal outside a search leaves the
        // cursor count alone.
        if (FBusy) {
            FBusy = false;
            EndBusyCursor();
        }
    });
    FUi->pnlPluginView->installEventFilter(this);
    Init();
}

TframeViewer::~TframeViewer()
{
    // Runs before the child widgets and FUi are destroyed, while the panel given to the plug-in
    // still exists.
    ClosePluginView();
    if (FBusy)
        EndBusyCursor();
}

void TframeViewer::Init()
{
    FUi->pcViewer->setCurrentWidget(FUi->tsText);
    // Without the blocker, setChecked would emit toggled and send the state straight back to the
    // control it was read from.
    const QSignalBlocker block(FUi->actWrapText);
    FUi->actWrapText->setChecked(FUi->TextViewer->WordWrap());
}

TZEVTextViewer* TframeViewer::TextViewer() const
{
    return FUi->TextViewer;
}

QWidget* TframeViewer::PluginPanel() const
{
    return FUi->pnlPluginView;
}

QToolBar* TframeViewer::ToolBar() const
{
    return FUi->tbViewer;
}

bool TframeViewer::PluginSheetShown() const
{
    return FUi->pcViewer->currentWidget() == FUi->tsPlugin;
}

TfrmFindText* TframeViewer::FindDialog()
{
    // FFindDialog is a QPointer and turns null if the dialog is deleted, so a new one is then
    // built. Connecting inside this branch gives each dialog one connection; a second would run
    // every search twice.
    if (!FFindDialog) {
        FFindDialog = new TfrmFindText(this);
        connect(FFindDialog, &TfrmFindText::Find, this, [this] {
            Find(FFindDialog->FindText(), FFindDialog->Up(), FFindDialog->MatchCase(), FFindDialog->WholeWord());
        });
    }
    return FFindDialog;
}

void TframeViewer::Clear()
{
    FUi->TextViewer->Close();
}

bool TframeViewer::ViewFile(const QString& path)
{
    // 1
    FPath = path;
    // OpenPluginView hides the toolbar and switches the sheet, even when the plug-in then refuses,
    // so both are put back here.
    FUi->tbViewer->show();
    FUi->pcViewer->setCurrentWidget(FUi->tsText);
    FUi->TextViewer->Close();
    const QString cannotOpen = ZEVTranslate("Cannot open") + QLatin1Char(' ') + ViewerShownPath(path);
    // 2
    if (!FileExistsLong(path)) {
        ShowMessageBox(cannotOpen + QStringLiteral("\r\n") + ZEVTranslate("File does not exists."), mtError);
        return false;
    }
    if (IsFileLocked(path)) {
        ShowMessageBox(cannotOpen + QStringLiteral("\r\n") + ZEVTranslate("File is locked."), mtError);
        return false;
    }
    // 3
    const QString native = pf::NativePath(path);
    setWindowTitle(ZEVTranslate("View") + QStringLiteral(" - ") + VisibleText(QFileInfo(native).fileName()));
    QByteArray mark;
    {
        // The inner block closes this handle before the viewer opens the file. A file that cannot
        // be read, or is shorter than two bytes, leaves a mark that matches neither pattern.
        QFile file(native);
        if (file.open(QIODevice::ReadOnly))
            mark = file.read(2);
    }
    // These are the UTF-16 byte order marks, little and big endian. A file starting FF FE 41 00
    // opens as vmUnicode, one starting 48 69 as vmText; UTF-16 without a mark is also taken as
    // vmText.
    const bool unicode = mark == QByteArray("\xFF\xFE", 2) || mark == QByteArray("\xFE\xFF", 2);
    if (!FUi->TextViewer->Open(native, unicode ? TZEVTextViewer::vmUnicode : TZEVTextViewer::vmText)) {
        ShowMessageBox(cannotOpen, mtError);
        return false;
    }
    return true;
}

void TframeViewer::Find(const QString& text, bool up, bool matchCase, bool wholeWord)
{
    if (text.isEmpty())
        return;
    // The flags are combined bit by bit: up with whole word gives foBackward | foWholeWords.
    const int options = (up ? TZEVTextViewer::foBackward : 0) | (matchCase ? TZEVTextViewer::foMatchCase : 0) |
                        (wholeWord ? TZEVTextViewer::foWholeWords : 0);
    // A search begun while another is running must not begin a second busy cursor, because
    // FindFinished ends just one.
    if (!FBusy) {
        FBusy = true;
        BeginBusyCursor();
    }
    // The comparison is case-sensitive, so "Log" after "log" starts anew, while changing only the
    // direction or the check boxes goes on with FindNext.
    if (text != FLastSearch) {
        FLastSearch = text;
        FUi->TextViewer->FindFirst(text, options);
    } else {
        FUi->TextViewer->FindNext(options);
    }
}

void TframeViewer::SaveAs()
{
    // FPath is set before ViewFile makes its checks, so it may name a file that was never shown or
    // has since gone.
    if (FPath.isEmpty() || !FileExistsLong(FPath))
        return;
    const QString native = pf::NativePath(FPath);
    const QString target = ZEVGetSaveFileName(this, ZEVTranslate("Save as..."), native, QStringLiteral("*.*"));
    if (target.isEmpty())
        return;
    int error = 0;
    // The dialog asked before an existing file is replaced; the copy replaces it whole or not at all.
    if (!pf::CopyFileAtomic(native, target, false, &error))
        ShowMessageBox(ZEVTranslate("Cannot save to ") + target + QStringLiteral(".\r\n") +
                           pf::SystemErrorMessage(error),
                       mtError);
}

// ---- plug-in view -----------------------------------------------------------------------------

QByteArray TframeViewer::PanelOptions(int command) const
{
    TZEVPluginCmdOptions options;
    options.CommandID = command;
    // The plug-in's page fills the panel: its origin is 0,0 and its size is the panel's at the
    // time of the call.
    options.DialogTop = 0;
    options.DialogLeft = 0;
    options.DialogWidth = FUi->pnlPluginView->width();
    options.DialogHeight = FUi->pnlPluginView->height();
    if (command == pcOpenViewer)
        options.TempPath = ProgramTempFolder();
    return options.GetXML();
}

bool TframeViewer::OpenPluginView(const QString& localFile, TBackupSet* profile, const QString& storedPath, QObject*)
{
    // 1
    ClosePluginView();
    // 2
    TZEVBStoragePathData data;
    data.StoredPath = storedPath;
    data.IsFolder = 0;
    data.Profile = profile;
    // Works from the stored path and profile set above and leaves the node kind and item that the
    // next test reads.
    DecodeStoragePath(data);
    // A file that no plug-in stored ends here without a message, and the caller can show it as
    // text.
    if (data.NodeKind != 41 || !data.Item || !data.Item->GetPluginItemDefinition())
        return false;
    // 3
    QString errorText;
    TZEVPluginEntryPoint entry =
        BackupItemPlugins().GetEntryPoint(data.Item->GetPluginItemDefinition(), data.Item->Group, 1, errorText);
    if (!entry) {
        ShowMessageBox(errorText, mtError);
        return false;
    }
    // 4
    intptr_t instance = 0;
    TZEVPluginCallArgs create;
    // The handle passed is the QWidget pointer itself, not a native window id; ParentWnd below is
    // filled the same way.
    create.HostAppHandle = reinterpret_cast<intptr_t>(ApplicationWindow(this));
    create.InstanceOut = &instance;
    if (CallPluginCommand(entry, pcCreate, create) != prSuccess)
        return false;
    // Set only after pcCreate succeeded, since a non-null FEntry means there is an instance to
    // free.
    FEntry = entry;
    FInstance = instance;
    // 5
    FUi->tbViewer->hide();
    // The sheet is switched before PanelOptions measures the panel. Resizes this causes are not
    // sent on, as FViewerOpen is still false.
    FUi->pcViewer->setCurrentWidget(FUi->tsPlugin);
    TZEVPluginPathQuery query;
    query.Path1 = localFile;
    TZEVPluginCallArgs open;
    open.Instance = FInstance;
    open.OptionsXml = PanelOptions(pcOpenViewer);
    open.InputXml = query.GetXML();
    open.ParentWnd = reinterpret_cast<intptr_t>(FUi->pnlPluginView);
    if (CallPluginCommand(FEntry, pcOpenViewer, open) != prSuccess) {
        // The instance the plug-in made is freed, not left behind.
        TZEVPluginCallArgs release;
        release.Instance = FInstance;
        // Only pcFree is sent: the viewer did not open, so there is none to close. Clearing FEntry
        // afterwards keeps ClosePluginView from freeing the instance again.
        CallPluginCommand(FEntry, pcFree, release);
        FEntry = nullptr;
        FInstance = 0;
        return false;
    }
    // 6
    FViewerOpen = true;
    // Sends the panel's size once more, as resizes during the opening were held back.
    SendMovePage();
    return true;
}

void TframeViewer::SendMovePage()
{
    if (!FEntry)
        return;
    TZEVPluginCallArgs move;
    move.Instance = FInstance;
    move.OptionsXml = PanelOptions(pcMovePage);
    CallPluginCommand(FEntry, pcMovePage, move);
}

void TframeViewer::ClosePluginView()
{
    // Makes repeated calls harmless: the dialog's destructor, the frame's destructor and
    // OpenPluginView all call this.
    if (!FEntry)
        return;
    TZEVPluginCallArgs args;
    args.Instance = FInstance;
    // The viewer is closed before its instance is freed, as both commands need the instance. Their
    // results are not checked, so the fields are cleared in any case.
    CallPluginCommand(FEntry, pcCloseViewer, args);
    CallPluginCommand(FEntry, pcFree, args);
    FEntry = nullptr;
    FInstance = 0;
    FViewerOpen = false;
}

bool TframeViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FUi->pnlPluginView && event->type() == QEvent::Resize && FEntry && FViewerOpen)
        SendMovePage();
    // The resize is only observed, not consumed, so the panel still handles it itself.
    return QWidget::eventFilter(watched, event);
}
