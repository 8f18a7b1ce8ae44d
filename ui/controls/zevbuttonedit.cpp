/*
 * Implements line edits that carry tool buttons inside their right edge, and the folder and file
 * edits that fill themselves from a dialog. A click reaches the virtual ButtonClick, which lets
 * OnBeforeOpenDialog veto, asks the current path picker for a POSIX path, turns it into Windows
 * form and stores it through SetText. The picker is one shared object that can be replaced at run
 * time. Button geometry and text margins are worked out together in LayoutButtons, which has to
 * run again after any change of size, font or button visibility.
 */
#include "zevbuttonedit.h"

#include "platform/paths.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>

using zevb::platform::HasDrivePrefix;
using zevb::platform::NativePath;
using zevb::platform::WindowsPath;

namespace {

// The picker used until another is set. Both methods write to chosen only when they return true.
class TFileDialogPicker : public TZEVPathPicker
{
public:
    bool PickFolder(QWidget* parent, const QString& caption, const QString& root,
                    const QString& start, QString& chosen) override
    {
        QFileDialog dialog(parent, caption, start.isEmpty() ? root : start);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (!root.isEmpty()) {
            // Keep the user below the root.
            const QString top = QDir::cleanPath(root);
            // Entering a folder outside the root sends the dialog back to it. The slash added
            // before the prefix test keeps siblings out: with root /srv/data, /srv/data/x passes
            // and /srv/database does not. The root "/" already ends in a slash and gets no second
            // one.
            QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [&dialog, top](const QString& dir) {
                const QString d = QDir::cleanPath(dir);
                if (d != top && !d.startsWith(top == QLatin1String("/") ? top : top + QLatin1Char('/')))
                    dialog.setDirectory(top);
            });
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        chosen = dialog.selectedFiles().first();
        return true;
    }

    bool PickFile(QWidget* parent, const QString& caption, const QString& filter,
                  const QString& start, QString& chosen) override
    {
        const QString name = QFileDialog::getOpenFileName(parent, caption, start, filter);
        if (name.isEmpty())
            return false;
        chosen = name;
        return true;
    }
};

// Returns a reference to the slot itself, so Replace can assign through it. The static is built on
// first use and does not depend on the initialisation order of other files.
std::shared_ptr<TZEVPathPicker>& PickerSlot()
{
    static std::shared_ptr<TZEVPathPicker> picker = std::make_shared<TFileDialogPicker>();
    return picker;
}

// True for a drive prefix or a leading double backslash. GetText returns such text as it is,
// without converting it again.
bool IsWindowsForm(const QString& path)
{
    return HasDrivePrefix(path) || path.startsWith(QLatin1String("\\\\"));
}

QString WithTrailingSeparator(const QString& path)
{
    return path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}

} // namespace

TZEVPathPicker& TZEVPathPicker::Current()
{
    return *PickerSlot();
}

// This may destroy the previous picker, so do not keep a reference from Current() across the call.
void TZEVPathPicker::Replace(std::shared_ptr<TZEVPathPicker> picker)
{
    PickerSlot() = picker ? std::move(picker) : std::make_shared<TFileDialogPicker>();
}

TZEVCustomButtonEdit::TZEVCustomButtonEdit(QWidget* parent)
    : QLineEdit(parent)
{
    FButton = MakeButton("BTNEDIT");
    // The lambda makes the virtual call at click time, when the object is complete, so overrides
    // in derived classes are reached although the connection is made in the base constructor.
    connect(FButton, &QToolButton::clicked, this, [this] { ButtonClick(); });
    LayoutButtons();
}

QToolButton* TZEVCustomButtonEdit::MakeButton(const char* name)
{
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1String(name));
    button->setText(QStringLiteral("..."));
    button->setAutoRaise(true);
    // Without its own cursor the button would take over the text cursor of the line edit.
    button->setCursor(Qt::ArrowCursor);
    // Keeps the keyboard focus in the edit when the button is clicked.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

bool TZEVCustomButtonEdit::ButtonVisible() const
{
    // isHidden() tells whether the button itself was hidden. isVisible() would also be false while
    // the window is not yet shown, and the layout would then leave no room for the button.
    return !FButton->isHidden();
}

void TZEVCustomButtonEdit::SetButtonVisible(bool value)
{
    FButton->setVisible(value);
    LayoutButtons();
}

bool TZEVCustomButtonEdit::Button2Visible() const
{
    return FButton2 && !FButton2->isHidden();
}

void TZEVCustomButtonEdit::SetButton2Visible(bool value)
{
    // The second button is made the first time it is wanted; hiding it before that creates
    // nothing.
    if (value && !FButton2) {
        FButton2 = MakeButton("BTNEDIT2");
        connect(FButton2, &QToolButton::clicked, this, [this] { Button2Click(); });
    }
    if (FButton2)
        FButton2->setVisible(value);
    LayoutButtons();
}

void TZEVCustomButtonEdit::SetButtonGlyph(const QIcon& icon)
{
    if (icon.isNull())
        return;
    FButton->setIcon(icon);
    FButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TZEVCustomButtonEdit::LayoutButtons()
{
    // Buttons side by side at the right edge, the text kept clear of them.
    const int h = std::max(1, height() - 4);
    // Example: in an edit 200 wide with "..." 12 wide, w is max(21, 20) = 21. FButton starts at
    // 200 - 2 - 21 = 177, FButton2 to its left at 156, and the right text margin becomes 42 + 2 =
    // 44. A hidden button takes no space.
    const int w = std::max(21, fontMetrics().horizontalAdvance(QStringLiteral("...")) + 8);
    int right = width() - 2;
    int used = 0;
    for (QToolButton* b : {FButton, FButton2}) {
        if (!b || b->isHidden())
            continue;
        right -= w;
        b->setGeometry(right, 2, w, h);
        b->setIconSize(QSize(std::min(16, w - 4), std::min(16, h - 2)));
        used += w;
    }
    setTextMargins(0, 0, used ? used + 2 : 0, 0);
}

void TZEVCustomButtonEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    LayoutButtons();
}

void TZEVCustomButtonEdit::changeEvent(QEvent* event)
{
    // The button width is measured from the font, so a new font needs a new layout.
    if (event->type() == QEvent::EnabledChange)
        FButton->setEnabled(isEnabled());
    else if (event->type() == QEvent::FontChange)
        LayoutButtons();
    QLineEdit::changeEvent(event);
}

TZEVCustomPathEdit::TZEVCustomPathEdit(QWidget* parent)
    : TZEVCustomButtonEdit(parent)
{
}

QString TZEVCustomPathEdit::GetText() const
{
    const QString shown = text();
    if (Relative())
        return QString(shown).replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (shown.isEmpty() || IsWindowsForm(shown))
        return shown;
    const QString w = WindowsPath(shown);
    return w.isEmpty() ? shown : w;
}

void TZEVCustomPathEdit::SetText(const QString& windowsPath)
{
    // The setter and GetText must take the same branch, or a stored path would not read back:
    // "logs\old" is shown as "logs/old" and returned as "logs\old".
    if (Relative()) {
        setText(QString(windowsPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
        return;
    }
    const QString n = NativePath(windowsPath);
    setText(n.isEmpty() ? windowsPath : n);
}

bool TZEVCustomPathEdit::BeforeOpenDialog()
{
    // Receivers answer through a reference to this local, so they must be connected directly and
    // set it before the emit returns. They share the one flag, and the last write counts.
    bool stop = false;
    emit OnBeforeOpenDialog(stop);
    return !stop;
}

TZEVDirectoryEdit::TZEVDirectoryEdit(QWidget* parent)
    : TZEVCustomPathEdit(parent)
{
    SetButtonGlyph(style()->standardIcon(QStyle::SP_DirOpenIcon));
}

void TZEVDirectoryEdit::ButtonClick()
{
    if (!BeforeOpenDialog())
        return;
    const QString current = GetText();
    QString start = current;
    if (!SelectDirectoryRoot.isEmpty()) {
        // Joins root and text with exactly one separator: root "C:\Data\" with "\logs" and root
        // "C:\Data" with "logs" both give "C:\Data\logs".
        if (current.startsWith(QLatin1Char('\\'))) {
            QString root = SelectDirectoryRoot;
            while (root.endsWith(QLatin1Char('\\')))
                root.chop(1);
            start = root + current;
        } else {
            start = WithTrailingSeparator(SelectDirectoryRoot) + current;
        }
    }
    const QString root = SelectDirectoryRoot.isEmpty() ? QString() : NativePath(SelectDirectoryRoot);
    QString chosen;
    if (!TZEVPathPicker::Current().PickFolder(this, SelectDirectoryCaption, root, NativePath(start), chosen))
        return;
    QString result = WindowsPath(chosen);
    if (result.isEmpty())
        return; // a name that the Windows form cannot express
    if (!SelectDirectoryRoot.isEmpty()) {
        // Comparing with the separator included keeps "C:\DataOld" from passing as a child of
        // "C:\Data". "C:\Data\logs" is cut to "logs", and the root itself, with or without its
        // final separator, becomes empty text.
        const QString prefix = WithTrailingSeparator(SelectDirectoryRoot);
        if (result.startsWith(prefix))
            result = result.mid(prefix.length());
        else if (result == SelectDirectoryRoot || WithTrailingSeparator(result) == prefix)
            result.clear();
    }
    SetText(result);
}

TZEVFilenameEdit::TZEVFilenameEdit(QWidget* parent)
    : TZEVCustomPathEdit(parent)
{
    SetButtonGlyph(style()->standardIcon(QStyle::SP_FileIcon));
}

void TZEVFilenameEdit::ButtonClick()
{
    if (!BeforeOpenDialog())
        return;
    QString chosen;
    // The picker takes POSIX paths, so the shown text goes in directly and not the result of
    // GetText.
    if (!TZEVPathPicker::Current().PickFile(this, OpenDialog.Title, OpenDialog.Filter, text(), chosen))
        return;
    // The old text stays when the chosen name has no Windows form.
    const QString result = WindowsPath(chosen);
    if (!result.isEmpty())
        SetText(result);
}
