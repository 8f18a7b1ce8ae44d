/*
 * Builds the confirmation for deleting archives in code and words its question. The caller makes
 * the text with MessageFor, passes it to SetMessage, runs the dialog and reads KeepFiles once it
 * was accepted. The dialog deletes nothing itself: Yes accepts, No rejects, and the check box is
 * only reported.
 */
#include "frmarchivedelete.h"

#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmArchiveDelete::TfrmArchiveDelete(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmArchiveDelete"));
    setWindowTitle(ZEVTranslate("Confirm"));
    auto* layout = new QVBoxLayout(this);
    auto* header = ZEVNewLabel(ZEVTranslate("Delete archives"), this);
    header->setObjectName(QStringLiteral("lblHeader"));
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    layout->addWidget(header);
    // Starts without text, so SetMessage has to be called before the dialog is shown.
    FMessage = ZEVNewLabel(this);
    FMessage->setObjectName(QStringLiteral("lblMessage"));
    FMessage->setWordWrap(true);
    layout->addWidget(FMessage);
    FKeep = new QCheckBox(ZEVTranslate("Keep archive files"), this);
    FKeep->setObjectName(QStringLiteral("cbKeepFiles"));
    layout->addWidget(FKeep);
    layout->addStretch();
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* yes = buttons->addButton(ZEVTranslate("Yes"), QDialogButtonBox::YesRole);
    yes->setObjectName(QStringLiteral("btnYes"));
    QPushButton* no = buttons->addButton(ZEVTranslate("No"), QDialogButtonBox::NoRole);
    no->setObjectName(QStringLiteral("btnNo"));
    // Enter pressed without choosing a button answers No, so nothing is deleted by a hasty key
    // press.
    no->setDefault(true);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 50);
}

QString TfrmArchiveDelete::MessageFor(const QStringList& names)
{
    // One name is quoted in the question; three names give only the number 3. An empty list takes
    // the second form with 0.
    if (names.size() == 1)
        return ZEVTranslate("Are you sure you want to remove the archive %s?").replace(QLatin1String("%s"), names.first());
    return ZEVTranslate("Are you sure you want to remove the ") + QString::number(names.size()) +
           ZEVTranslate(" selected  archives?");
}

void TfrmArchiveDelete::SetMessage(const QString& text)
{
    FMessage->setText(text);
}

bool TfrmArchiveDelete::KeepFiles() const
{
    return FKeep->isChecked();
}
