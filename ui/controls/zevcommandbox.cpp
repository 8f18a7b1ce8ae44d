/*
 * Builds a read-only command line with a Copy button and the modal box that shows it below a
 * message. ShowCommandBox hands over to the plain message box when there is no command; otherwise
 * it consults TZEVDialogQueue, opens the box only if no answer is queued and strict mode is off,
 * and records it either way. CreateCommandBox builds the same box without showing it.
 */
#include "zevcommandbox.h"

#include "zevdialogqueue.h"
#include "zevmessagebox.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TZEVCommandField::TZEVCommandField(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CommandField"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FCaption = ZEVNewLabel(ZEVTranslate("Run this command in a terminal:"), this);
    FCaption->setObjectName(QStringLiteral("lblCommand"));
    FCommand = new QLineEdit(this);
    FCommand->setObjectName(QStringLiteral("edtCommand"));
    FCommand->setReadOnly(true);
    FCaption->setBuddy(FCommand);
    FCopy = new QPushButton(ZEVTranslate("&Copy"), this);
    FCopy->setObjectName(QStringLiteral("btnCopyCommand"));
    // After copying, the command is focused and selected, so the user sees what was taken and can
    // also copy it from the keyboard.
    connect(FCopy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(FCommand->text());
        FCommand->setFocus();
        FCommand->selectAll();
    });
    auto* row = new QHBoxLayout();
    row->addWidget(FCommand, 1);
    row->addWidget(FCopy);
    layout->addWidget(FCaption);
    layout->addLayout(row);
    FitWidth();
    // Hidden until SetCommand gets a command that is not empty.
    setVisible(false);
}

// The text width plus four average characters, held between 40 and 110 characters. With an average
// of 8 pixels the limits are 320 and 880, and a command 500 wide gets 532.
void TZEVCommandField::FitWidth()
{
    const QFontMetrics metrics = FCommand->fontMetrics();
    const int chars = metrics.averageCharWidth();
    const int text = metrics.horizontalAdvance(FCommand->text()) + 4 * chars;
    FCommand->setMinimumWidth(qBound(40 * chars, text, 110 * chars));
}

void TZEVCommandField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FitWidth();
}

void TZEVCommandField::SetCommand(const QString& command)
{
    FCommand->setText(command);
    // setText leaves the cursor at the end, which would scroll a long command so that its
    // beginning is out of sight.
    FCommand->setCursorPosition(0);
    FitWidth();
    setVisible(!command.isEmpty());
}

QString TZEVCommandField::Command() const
{
    return FCommand->text();
}

namespace {
// Any kind not listed gets the warning icon.
QStyle::StandardPixmap KindPixmap(int kind)
{
    switch (kind) {
    case mtError: return QStyle::SP_MessageBoxCritical;
    case mtInformation: return QStyle::SP_MessageBoxInformation;
    case mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    default: return QStyle::SP_MessageBoxWarning;
    }
}
} // namespace

// With a parent or an active window, that widget owns the box; with neither, the caller must
// delete it. ShowCommandBox deletes it in both cases.
QDialog* CreateCommandBox(const QString& text, const QString& command, int kind, QWidget* parent)
{
    auto* box = new QDialog(parent ? parent : QApplication::activeWindow());
    box->setObjectName(QStringLiteral("ZEVCommandBox"));
    box->setWindowTitle(TZEVQtMessageBox::KindTitle(kind));
    box->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(box);
    auto* top = new QHBoxLayout();
    auto* icon = ZEVNewLabel(box);
    const int size = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    icon->setPixmap(box->style()->standardIcon(KindPixmap(kind), nullptr, box).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    auto* message = ZEVNewLabel(text, box);
    message->setObjectName(QStringLiteral("lblText"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(message, 1);
    layout->addLayout(top);
    auto* field = new TZEVCommandField(box);
    field->SetCommand(command);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    layout->addWidget(buttons);
    return box;
}

int ShowCommandBox(const QString& text, const QString& command, int kind)
{
    if (command.isEmpty())
        return ShowMessageBox(text, kind, mbOK);
    TZEVDialogQueue& queue = TZEVDialogQueue::Instance();
    // Read before the box opens, because the box itself is the active window while it runs.
    QWidget* over = QApplication::activeWindow();
    const TZEVDialogQueue::TShownBox shown{TZEVQtMessageBox::KindTitle(kind),
                                           text + QStringLiteral("\r\n\r\n") + command, kind, mbOK, mrOk,
                                           over ? over->objectName() : QString()};
    int answer = 0;
    // TakeAnswer comes first so that a queued answer is used up even in strict mode and later
    // boxes get the right ones. Its value is not used: the box has only OK, and mrOk is both
    // recorded and returned.
    if (!queue.TakeAnswer(answer) && !queue.Strict) {
        QDialog* box = CreateCommandBox(text, command, kind);
        box->exec();
        delete box;
    }
    // Appended after the box has closed, so boxes recorded while it was open stand before it in
    // the list.
    queue.Shown.append(shown);
    return mrOk;
}
