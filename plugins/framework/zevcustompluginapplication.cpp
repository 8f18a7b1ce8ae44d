/*
 * Gives plug-ins their shared services: an embedded page or viewer, messages to the host, and
 * folder scans. ShowPage keeps the form, EmbedForm places it in the host's panel, and a key filter
 * sends its Tab keys to PageKeyDown. Messages go through one host callback, whose non-zero answer
 * to a log, status or stop query sets FStopState; scans read that state and end early.
 * ParentWindow and the options' rectangle have to be set before a form is shown. AddToExchangeList
 * turns the scanned files into exchange items.
 */
#include "zevcustompluginapplication.h"

#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/paths.h"
#include "pluginscommon.h"
#include "zevplaintext.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeView>
#include <climits>

using namespace zevpluginbinding;

namespace {

// Key preview of an embedded page: Tab keys of the page and of every control added to it go
// through PageKeyDown.
class TPageKeyFilter : public QObject {
public:
    TPageKeyFilter(TZEVCustomPluginApplication* app, QWidget* form) : FApp(app), FForm(form) { Watch(form); }

    // Goes down the whole widget tree, since a key press is delivered to the focused control and
    // not to the form. Qt keeps one entry for a filter installed twice on the same object, so
    // watching a control again does no harm.
    void Watch(QObject* object)
    {
        if (!object->isWidgetType())
            return;
        object->installEventFilter(this);
        for (QObject* child : object->children())
            Watch(child);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Controls created after the page was embedded are picked up here; as they are watched
        // too, so are the children they get later.
        if (event->type() == QEvent::ChildAdded)
            Watch(static_cast<QChildEvent*>(event)->child());
        else if (event->type() == QEvent::KeyPress && FForm)
            // Qt's own focus chain would move the focus a second time (and out of the page).
            return FApp->PageKeyDown(FForm, static_cast<QKeyEvent*>(event));
        return false;
    }

private:
    TZEVCustomPluginApplication* FApp;
    QPointer<QWidget> FForm;
};

// The form's controls in tab order: the focus chain from the form, its descendants only.
QList<QWidget*> TabOrderList(QWidget* form)
{
    QList<QWidget*> list;
    int guard = 0;
    // The focus chain is a ring through the whole window, so controls outside the form are passed
    // over. The guard ends the walk if the chain does not come back to the form.
    for (QWidget* w = form->nextInFocusChain(); w && w != form && guard < 100000; w = w->nextInFocusChain(), ++guard)
        if (form->isAncestorOf(w))
            list << w;
    return list;
}

// Red is in the lowest byte: 0xFF8000 gives red 0, green 128, blue 255.
QColor FromBgr(uint color) { return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF)); }

} // namespace

// Both objects exist from the start, so the entry point can fill them without a null check.
TZEVCustomPluginApplication::TZEVCustomPluginApplication()
    : FCmdOptions(std::make_unique<TZEVPluginCmdOptions>()), FItemData(std::make_unique<TZEVAdvancedPluginItemData>())
{
}

TZEVCustomPluginApplication::~TZEVCustomPluginApplication() { FreeWindows(); }

void TZEVCustomPluginApplication::SetCallback(TZEVPluginCallback callback, intptr_t callbackData)
{
    // Without a callback, Log sends nothing, SetStatusText only keeps the text, Confirm answers
    // false and StopRequested reports the stored state.
    FCallback = callback;
    FCallbackData = callbackData;
}

void TZEVCustomPluginApplication::FreeWindows()
{
    // The filter holds a plain pointer to this object and watches the form's controls, so it goes
    // before the forms do.
    FKeyFilter.reset();
    for (QPointer<QWidget>* form : {&FConfigPage, &FViewerForm}) {
        // The form is a child of the host's panel and may have been deleted with it; the QPointer
        // is null then and nothing is deleted twice.
        if (QWidget* w = form->data()) {
            w->hide();
            delete w;
        }
        *form = nullptr;
    }
}

// ---- embedding ----------------------------------------------------------------------------------

void TZEVCustomPluginApplication::ShowPage(QWidget* form, bool viewer)
{
    if (!form)
        return;
    QPointer<QWidget>& kept = viewer ? FViewerForm : FConfigPage;
    // Showing the form that is already kept embeds it again; only a different one replaces and
    // deletes it. ShowPage thus takes ownership of the form.
    if (kept && kept != form) {
        FKeyFilter.reset();
        delete kept.data();
    }
    kept = form;
    EmbedForm(form);
    // Comes after EmbedForm so that the flat look finds the host's page colour already set and
    // leaves it alone.
    if (FFacilities.FlatTheme)
        ApplyTheme(form);
}

void TZEVCustomPluginApplication::EmbedForm(QWidget* form)
{
    ZEVPlainTextLabels(form); // the plug-in's own labels too: they show names from outside
    // Qt::Widget makes a form that was a window or dialog a plain child of the panel. The geometry
    // is set afterwards because it is relative to the parent.
    form->setParent(ParentWindow(), Qt::Widget);
    form->setGeometry(FCmdOptions->DialogLeft, FCmdOptions->DialogTop, FCmdOptions->DialogWidth,
                      FCmdOptions->DialogHeight);
    // A colour of 0 means none was given, so the form keeps its palette.
    if (FFacilities.PageColour && FCmdOptions->BackgroundColor != 0) {
        QPalette palette = form->palette();
        palette.setColor(QPalette::Window, FromBgr(FCmdOptions->BackgroundColor));
        form->setPalette(palette);
        // A child widget does not paint its Window colour by itself, so the palette alone would
        // show nothing.
        form->setAutoFillBackground(true);
    }
    if (FFacilities.TabNavigation)
        FKeyFilter = std::make_unique<TPageKeyFilter>(this, form);
    // Needed even for a form that was visible before, because setParent hides it.
    form->show();
    if (FFacilities.TabNavigation) {
        // The first control of the page's tab order takes the focus.
        if (QWidget* first = FindNextTabControl(form, nullptr, true, false, true))
            first->setFocus(Qt::TabFocusReason);
        else
            form->setFocus();
    }
    form->raise();
}

void TZEVCustomPluginApplication::MovePage()
{
    // The options are read at the time of the call, so they must hold the new rectangle first.
    QWidget* form = FConfigPage ? FConfigPage.data() : FViewerForm.data();
    if (form)
        form->setGeometry(FCmdOptions->DialogLeft, FCmdOptions->DialogTop, FCmdOptions->DialogWidth,
                          FCmdOptions->DialogHeight);
}

bool TZEVCustomPluginApplication::PageKeyDown(QWidget* form, QKeyEvent* event)
{
    // Ctrl+Tab and Alt+Tab are left to the host and the system.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    // Qt usually reports Shift+Tab as Key_Backtab, but Tab with the Shift modifier is accepted as
    // well.
    const bool backtab = event->key() == Qt::Key_Backtab ||
                         (event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier));
    if (!backtab && event->key() != Qt::Key_Tab)
        return false;
    QWidget* current = QApplication::focusWidget();
    // When the focus is on the form itself or outside it, the search starts at the first control,
    // or at the last one for Shift+Tab. The key counts as handled even if no control can take the
    // focus.
    FocusNextTabControl(form, form->isAncestorOf(current) ? current : nullptr, !backtab);
    return true;
}

QWidget* TZEVCustomPluginApplication::FindNextTabControl(QWidget* form, QWidget* current, bool forward,
                                                         bool checkParent, bool checkTabStop)
{
    if (!form)
        return nullptr;
    const QList<QWidget*> list = TabOrderList(form);
    const int count = int(list.size());
    if (count == 0)
        return nullptr;
    int start = current ? int(list.indexOf(current)) : -1;
    // The loop steps before it looks, so the start is one place ahead of the wanted control: with
    // 5 controls, forward starts at 4 and looks at 0 first, backward starts at 0 and looks at 4
    // first.
    if (start < 0)
        start = forward ? count - 1 : 0;
    int i = start;
    for (;;) {
        // Adding count - 1 instead of subtracting 1 keeps the index from going negative: with 5
        // controls, 0 goes to 4.
        i = forward ? (i + 1) % count : (i + count - 1) % count;
        QWidget* w = list.at(i);
        // isVisibleTo(form) asks whether the control would show if the form did, so a hidden panel
        // does not matter.
        const bool canFocus = w->isEnabled() && w->isVisibleTo(form) && w->focusPolicy() != Qt::NoFocus;
        if (canFocus && (!checkTabStop || (w->focusPolicy() & Qt::TabFocus)) &&
            (!checkParent || w->parentWidget() == form))
            return w;
        // Checked after the control itself, so current is tried last and is returned when it is
        // the only one that fits. From 2 of 3 controls, the order is 0, 1, 2.
        if (i == start)
            return nullptr;
    }
}

void TZEVCustomPluginApplication::FocusNextTabControl(QWidget* form, QWidget* current, bool forward)
{
    if (QWidget* next = FindNextTabControl(form, current, forward, false, true))
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void TZEVCustomPluginApplication::ApplyTheme(QWidget* form)
{
    if (!form || FCmdOptions->UIThemeID != 1)
        return;
    FlattenControl(form);
    // findChildren returns descendants at every depth, so nested controls need no recursion here.
    for (QWidget* child : form->findChildren<QWidget*>())
        FlattenControl(child);
}

void TZEVCustomPluginApplication::FlattenControl(QWidget* control)
{
    // Style sheets of the control's own class only, so nested controls keep their own rule.
    const QString name = QString::fromLatin1(control->metaObject()->className());
    QString sheet;
    // The order of the tests matters: a tree view is also an item view, and item views and text
    // edits are also frames, so the special cases come before the general ones. A push button fits
    // no branch and is only repainted.
    if (qobject_cast<QTreeView*>(control)) {
        sheet = name + QStringLiteral(" { border: 1px solid palette(mid); background: #ffffff; color: #000000; "
                                      "selection-background-color: #ffff00; selection-color: #000000; }");
    } else if (qobject_cast<QLineEdit*>(control)) {
        sheet = name + QStringLiteral(" { border: 1px solid palette(mid); padding: 2px; }");
    } else if (qobject_cast<QComboBox*>(control)) {
        sheet = name + QStringLiteral(" { border: 1px solid palette(mid); padding: 1px 4px; }");
    } else if (qobject_cast<QTextEdit*>(control) || qobject_cast<QPlainTextEdit*>(control) ||
               qobject_cast<QAbstractItemView*>(control)) {
        sheet = name + QStringLiteral(" { border: 1px solid palette(mid); }");
    } else if (control->inherits("QFrame") || control->metaObject() == &QWidget::staticMetaObject) {
        // The button-face colour becomes white under black text; a colour of the host's stays.
        QPalette palette = control->palette();
        // Only a control that still has the application's own window colour turns white.
        if (palette.color(QPalette::Window) == QApplication::palette(control).color(QPalette::Window)) {
            palette.setColor(QPalette::Window, Qt::white);
            palette.setColor(QPalette::WindowText, Qt::black);
            control->setPalette(palette);
        }
    }
    // This replaces a style sheet the control already had.
    if (!sheet.isEmpty())
        control->setStyleSheet(sheet);
    control->update();
}

// ---- lines to the host --------------------------------------------------------------------------

int32_t TZEVCustomPluginApplication::CallHost(int32_t kind, const QString& text, int level, int flag)
{
    // The host is given the addresses of these three slots; whatever it writes there is ignored.
    intptr_t scratch[3] = {0, 0, 0};
    // The text lives only until this method returns, so its pointer is good for the length of the
    // call. Callers check FCallback first, as it is not tested here.
    const std::u16string wide = text.toStdU16String();
    return FCallback(kind, 0, FCallbackData, FCallbackArg4, FCallbackArg5, intptr_t(wide.c_str()), level, flag, 0, 0,
                     0, 0, 0, intptr_t(&scratch[0]), intptr_t(&scratch[1]), intptr_t(&scratch[2]));
}

int32_t TZEVCustomPluginApplication::Callback(int32_t kind, const QString& text, int level, int flag)
{
    const int32_t answer = CallHost(kind, text, level, flag);
    // No method sets the state back to 0, so a stop holds for the rest of the object's life.
    if (answer != 0)
        FStopState = 2;
    return answer;
}

void TZEVCustomPluginApplication::Log(const QString& text, int level, int flag)
{
    if (FCallback && !text.isEmpty())
        Callback(pckLogLine, QLatin1Char('[') + FPluginTitle + QStringLiteral("] ") + text, level, flag);
}

bool TZEVCustomPluginApplication::StopRequested()
{
    // Kind 0 is none the host acts on: only its answer counts.
    if (FStopState == 0 && FCallback)
        Callback(0, QString(), 0, 0);
    return FStopState != 0;
}

bool TZEVCustomPluginApplication::Confirm(const QString& question)
{
    // Uses CallHost and not Callback because a non-zero answer here means no; Callback would take
    // it as a request to stop.
    return FCallback && CallHost(pckConfirm, question, 0, 0) == 0;
}

void TZEVCustomPluginApplication::SetStatusText(const QString& text)
{
    FStatusText = text;
    // The answer to a status line can stop the command too, so setting the text is also a stop
    // check.
    if (FCallback)
        Callback(pckCurrentItem2, text, 0, 0);
}

// ---- scanning -----------------------------------------------------------------------------------

void TZEVCustomPluginApplication::ScanFiles(const QString& folder, TPluginFileList& list, bool recursive,
                                            const QString& excludeMasks, const QString& includeMasks)
{
    // The total restarts only for an empty list, so several folders can be scanned into one list
    // and add up. RootPath is not set by the scan.
    if (list.Count() == 0)
        list.TotalSize = 0;
    ScanFolder(folder, list, recursive, excludeMasks, includeMasks);
}

void TZEVCustomPluginApplication::ScanFolder(const QString& folder, TPluginFileList& list, bool recursive,
                                             const QString& excludeMasks, const QString& includeMasks)
{
    if (folder.isEmpty() || FStopState != 0)
        return;
    const QString base = folder.endsWith(QLatin1Char('\\')) ? folder : folder + QLatin1Char('\\');
    SetStatusText(QStringLiteral("Scanning: ") + base);
    TSearchRec rec;
    // Nothing was opened when this fails, so there is no FindClose; an unreadable or missing
    // folder just adds no files.
    if (FindFirstLong(base + QStringLiteral("*.*"), faAnyFile, rec) != 0)
        return;
    do {
        // Leaves by break and not by return, so that FindClose still runs. A stop seen in a
        // subfolder ends the outer loops here as well.
        if (FStopState != 0)
            break;
        if (rec.Attr & faDirectory) {
            if (recursive)
                ScanFolder(base + rec.Name + QLatin1Char('\\'), list, recursive, excludeMasks, includeMasks);
            // In a do-while loop, continue goes to the condition, so FindNext still moves on. The
            // masks are not applied to folder names: a folder is entered whatever they say.
            continue;
        }
        // A link to a folder is never entered, nor taken for a file.
        if ((rec.Attr & faSymLink) && QFileInfo(zevb::platform::NativePath(base + rec.Name)).isDir())
            continue;
        // The include masks come first here, while the scan methods take the exclude masks first.
        // Both are strings, so the compiler would not notice a swap.
        if (!MatchesFileMasks(rec.Name, includeMasks, excludeMasks))
            continue;
        TPluginFileListItem* item = list.Add();
        item->Path = base + rec.Name;
        item->Size = rec.Size;
        item->DateModified = rec.Time;
        item->Attr = uint(rec.Attr);
        list.TotalSize += rec.Size;
    } while (FindNext(rec) == 0);
    FindClose(rec);
}

void TZEVCustomPluginApplication::AddToExchangeList(const TPluginFileList& list, TZEVExchPluginFileList& exchange,
                                                    const QString& storagePrefix)
{
    for (int i = 0; i < list.Count(); ++i) {
        const TPluginFileListItem* file = list.GetItem(i);
        TZEVExchPluginFileItem* item = exchange.Add();
        item->Path = file->Path;
        item->Size = file->Size;
        // Cuts as many characters as RootPath has, without comparing them, so RootPath must be the
        // real start of each path. With RootPath "C:\Data\" and prefix "Files\", "C:\Data\a\b.txt"
        // becomes "Files\a\b.txt".
        item->StoragePath = storagePrefix + file->Path.mid(list.RootPath.size());
    }
}

QString TZEVCustomPluginApplication::MapToCustomRestoreRoot(const QString& path, const QString& customRoot)
{
    // The size test comes first because it makes at(0) and at(1) valid. isLetter also accepts
    // letters outside ASCII, hence the limit of 0x7F. A network path such as "\\server\share"
    // gives an empty result.
    if (path.size() <= 2 || !path.at(0).isLetter() || path.at(0).unicode() > 0x7F || path.at(1) != QLatin1Char(':'))
        return {};
    QString root = customRoot;
    if (!root.endsWith(QLatin1Char('\\')))
        root += QLatin1Char('\\');
    // mid(2) drops the drive and colon but keeps the backslash after them, which then separates
    // the drive folder from the rest.
    const QString result = root + QLatin1Char('$') + path.at(0) + path.mid(2);
    return result.size() > PATH_MAX ? QString() : result;
}

QByteArray TZEVCustomPluginApplication::IconToText(const QIcon& icon)
{
    if (icon.isNull())
        return {};
    const QList<QSize> sizes = icon.availableSizes();
    // Takes the first size the icon reports, or 16 by 16 when it reports none. Only that one image
    // is written.
    const QImage image = icon.pixmap(sizes.isEmpty() ? QSize(16, 16) : sizes.first()).toImage();
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    // Qt writes this format through an image plug-in; if that is not installed, write fails and
    // the result is empty.
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image))
        return {};
    return Radix64Encode(bytes);
}
