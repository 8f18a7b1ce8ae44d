#include "zevmessagebox.h"

#include "zevdialogqueue.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include <utility>
#include <vector>

namespace {

// The window the next box on the GUI thread opens over (ShowMessageBoxOver).
QPointer<QWidget> gNextParent;
// The windows of the open TZEVBoxesOver scopes, innermost last.
std::vector<QPointer<QWidget>> gScopes;

// The window a box opens over: the one it is about, else the window of the innermost scope,
// else the active window, else the modal window on top (when no window of the program is active,
// a box without a parent opens wherever the window system puts it: a corner of the screen).
QWidget* BoxParent(QWidget* about)
{
    if (!about && !gScopes.empty())
        about = gScopes.back();
    if (about)
        return about->window();
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return QApplication::activeModalWidget();
}

} // namespace

TZEVBoxesOver::TZEVBoxesOver(QWidget* window) : FActive(QThread::currentThread() == qApp->thread())
{
    if (FActive)
        gScopes.emplace_back(window);
}

TZEVBoxesOver::~TZEVBoxesOver()
{
    if (FActive)
        gScopes.pop_back();
}

QString TZEVQtMessageBox::KindTitle(int kind)
{
    switch (kind) {
    case mtError: return ZEVTranslate("Error");
    case mtInformation: return ZEVTranslate("Information");
    case mtConfirmation: return ZEVTranslate("Confirmation");
    default: return ZEVTranslate("Warning");
    }
}

namespace {

QMessageBox::Icon KindIcon(int kind)
{
    switch (kind) {
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    default: return QMessageBox::Warning;
    }
}

} // namespace

QMessageBox* TZEVQtMessageBox::Create(const QString& caption, const QString& text, int kind, int buttons,
                                      QWidget* parent)
{
    auto* box = new QMessageBox(KindIcon(kind), caption.isEmpty() ? KindTitle(kind) : caption, text,
                                QMessageBox::NoButton, BoxParent(parent));
    box->setObjectName(QStringLiteral("ZEVMessageBox"));
    box->setTextFormat(Qt::PlainText);
    if (buttons == 0)
        buttons = mbOK;
    struct TButton {
        int Flag;
        QMessageBox::StandardButton Button;
        const char* Name;
    };
    const TButton all[] = {{mbYes, QMessageBox::Yes, "btnYes"}, {mbNo, QMessageBox::No, "btnNo"},
                           {mbOK, QMessageBox::Ok, "btnOK"}, {mbCancel, QMessageBox::Cancel, "btnCancel"}};
    QPushButton* first = nullptr;
    for (const TButton& b : all) {
        if (!(buttons & b.Flag))
            continue;
        QPushButton* button = box->addButton(b.Button);
        button->setObjectName(QLatin1String(b.Name));
        if (!first)
            first = button;
    }
    box->setDefaultButton(first);
    if (buttons & mbCancel)
        box->setEscapeButton(QMessageBox::Cancel);
    else if (buttons & mbNo)
        box->setEscapeButton(QMessageBox::No);
    return box;
}

int TZEVQtMessageBox::Show(const QString& caption, const QString& text, int kind, int buttons)
{
    // Boxes open on the GUI thread; another thread waits for the answer.
    if (QThread::currentThread() != qApp->thread()) {
        int result = mrCancel;
        QMetaObject::invokeMethod(
            qApp, [&] { result = Show(caption, text, kind, buttons); }, Qt::BlockingQueuedConnection);
        return result;
    }
    QWidget* parent = std::exchange(gNextParent, nullptr);
    TZEVDialogQueue& queue = TZEVDialogQueue::Instance();
    TZEVDialogQueue::TShownBox shown{caption, text, kind, buttons, 0, QString()};
    QWidget* over = BoxParent(parent);
    shown.Over = over ? over->objectName() : QString();
    int answer = 0;
    if (queue.TakeAnswer(answer) || queue.Strict) {
        shown.Answer = answer ? answer : TZEVHeadlessMessageBox::DefaultAnswer(buttons);
        queue.Shown.append(shown);
        return shown.Answer;
    }
    QMessageBox* box = Create(caption, text, kind, buttons, parent);
    box->exec();
    switch (box->standardButton(box->clickedButton())) {
    case QMessageBox::Yes: answer = mrYes; break;
    case QMessageBox::No: answer = mrNo; break;
    case QMessageBox::Ok: answer = mrOk; break;
    default: answer = (buttons & mbCancel) ? mrCancel : TZEVHeadlessMessageBox::DefaultAnswer(buttons); break;
    }
    delete box;
    shown.Answer = answer;
    queue.Shown.append(shown);
    return answer;
}

int ShowMessageBoxOver(QWidget* parent, const QString& text, int kind, int buttons)
{
    if (QThread::currentThread() == qApp->thread())
        gNextParent = parent;
    const int answer = ShowMessageBox(text, kind, buttons);
    gNextParent = nullptr;
    return answer;
}
