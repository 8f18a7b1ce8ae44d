// Single-line edits with push buttons at their right edge: a plain button edit and the folder
// and file name edits with their browse buttons. The path edits show and take POSIX paths and
// hand the Windows form to the dialogs (GetText/SetText).
#pragma once
#include <QLineEdit>
#include <QString>
#include <memory>

class QToolButton;

// Asks the user for a folder or a file. All paths are POSIX paths. Tests replace it.
class TZEVPathPicker
{
public:
    virtual ~TZEVPathPicker() = default;
    // `root` (may be empty) is the folder above which the user may not go.
    virtual bool PickFolder(QWidget* parent, const QString& caption, const QString& root,
                            const QString& start, QString& chosen) = 0;
    virtual bool PickFile(QWidget* parent, const QString& caption, const QString& filter,
                          const QString& start, QString& chosen) = 0;

    // The picker used by every path edit; QFileDialog unless replaced. nullptr restores it.
    static TZEVPathPicker& Current();
    static void Replace(std::shared_ptr<TZEVPathPicker> picker);
};

class TZEVCustomButtonEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(bool ButtonVisible READ ButtonVisible WRITE SetButtonVisible)
    Q_PROPERTY(bool Button2Visible READ Button2Visible WRITE SetButton2Visible)
public:
    explicit TZEVCustomButtonEdit(QWidget* parent = nullptr);

    bool ButtonVisible() const;
    void SetButtonVisible(bool value);
    bool Button2Visible() const;
    void SetButton2Visible(bool value);
    QToolButton* Button() const { return FButton; }
    QToolButton* Button2() const { return FButton2; }

    virtual void ButtonClick() {}
    virtual void Button2Click() { emit OnButton2Click(); }

signals:
    void OnButton2Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void SetButtonGlyph(const QIcon& icon);

private:
    QToolButton* MakeButton(const char* name);
    void LayoutButtons();

    QToolButton* FButton = nullptr;
    QToolButton* FButton2 = nullptr;
};

class TZEVButtonEdit : public TZEVCustomButtonEdit
{
    Q_OBJECT
public:
    using TZEVCustomButtonEdit::TZEVCustomButtonEdit;
    void ButtonClick() override { emit OnButtonClick(); }
signals:
    void OnButtonClick();
};

// Base of the two path edits: text shown in POSIX form, read and written in Windows form.
class TZEVCustomPathEdit : public TZEVCustomButtonEdit
{
    Q_OBJECT
public:
    explicit TZEVCustomPathEdit(QWidget* parent = nullptr);
    // The Windows form of the shown path; a path that cannot be mapped is kept as it stands.
    // A relative path (a folder edit with a root) only swaps its separators.
    QString GetText() const;
    void SetText(const QString& windowsPath);
signals:
    // Set Stop to skip the dialog.
    void OnBeforeOpenDialog(bool& Stop);
protected:
    bool BeforeOpenDialog();
    virtual bool Relative() const { return false; }
};

class TZEVDirectoryEdit : public TZEVCustomPathEdit
{
    Q_OBJECT
    Q_PROPERTY(QString SelectDirectoryCaption MEMBER SelectDirectoryCaption)
    Q_PROPERTY(QString SelectDirectoryRoot MEMBER SelectDirectoryRoot)
public:
    explicit TZEVDirectoryEdit(QWidget* parent = nullptr);
    void ButtonClick() override;

    QString SelectDirectoryCaption;
    // Windows form; with a root the edit holds a path relative to it.
    QString SelectDirectoryRoot;

protected:
    bool Relative() const override { return !SelectDirectoryRoot.isEmpty(); }
};

class TZEVFilenameEdit : public TZEVCustomPathEdit
{
    Q_OBJECT
public:
    explicit TZEVFilenameEdit(QWidget* parent = nullptr);
    void ButtonClick() override;

    // What the open dialog shows; the forms set them.
    struct TOpenDialog
    {
        QString Title;
        QString Filter; // Qt filter text: "Programs (*.exe);;All files (*)"
    } OpenDialog;
};
