/*
 * Holds the two end pages of the new-profile wizard. The start page gathers name, groups and
 * comment: Fill supplies the lists, and ValidatePage refuses a name that is empty, unusable as a
 * file name or already taken in the form's start folder. Of these entries StoreProfile writes just
 * the comment; name and groups are read through ProfileName and CheckedGroups. The finish page
 * offers what to do next and keeps its check boxes consistent through ApplyRules.
 */
#include "propstartpage.h"

#include "frmproperties.h"

#include "foundation/zevcommon.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommonfiles.h"
#include "platform/paths.h"
#include "profile/zevbprofilegroups.h"
#include "zevplaintext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace pf = zevb::platform;

TZEVStartPage::TZEVStartPage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Start"), QStringLiteral("tsStart"), 0, parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* intro = ZEVNewLabel(ZEVTranslate("This Step-by-Step wizard will help you to create a new profile.") +
                                 QStringLiteral("\n\n") +
                                 ZEVTranslate("Enter a name for the profile, choose the groups it belongs to and "
                                              "describe it if you like. Then press Next."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    FName = new QComboBox(this);
    FName->setObjectName(QStringLiteral("cbProfileName"));
    FName->setEditable(true);
    // The list shows existing names; NoInsert keeps Enter from adding the typed text to them.
    FName->setInsertPolicy(QComboBox::NoInsert);
    FName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    form->addRow(ZEVTranslate("Profile Name:"), FName);
    FGroups = new QTreeWidget(this);
    FGroups->setObjectName(QStringLiteral("tvGroups"));
    FGroups->setHeaderHidden(true);
    FGroups->setRootIsDecorated(false);
    form->addRow(ZEVTranslate("Groups:"), FGroups);
    FComment = new QPlainTextEdit(this);
    FComment->setObjectName(QStringLiteral("memComment"));
    // Tab leaves the memo instead of typing a tab character, so the page stays usable by keyboard.
    FComment->setTabChangesFocus(true);
    form->addRow(ZEVTranslate("Comment:"), FComment);
    layout->addLayout(form, 1);
    ZEVPlainTextLabels(this);
}

// Replaces both lists, so it can be called again for another run; earlier ticks and the typed name
// are lost.
void TZEVStartPage::Fill(const QStringList& profileNames, const TZEVBProfileGroups* groups)
{
    FName->clear();
    FName->addItems(profileNames);
    // addItems on an empty box selects its first entry. Without this step and the next, the page
    // would open with the name of an existing profile filled in.
    FName->setCurrentIndex(-1);
    FName->setEditText(QString());
    FGroups->clear();
    if (!groups)
        return;
    for (int i = 0; i < groups->Count(); ++i) {
        const TZEVBProfileGroup* group = groups->GetItem(i);
        auto* node = new QTreeWidgetItem(FGroups, {group->Title});
        // CheckedGroups reads the ID back from this same role and column.
        node->setData(0, Qt::UserRole, group->GroupID);
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
        // Qt draws a check box only for an item that has a check state, so the flag above is not
        // enough.
        node->setCheckState(0, Qt::Unchecked);
    }
}

void TZEVStartPage::LoadProfile(TBackupSet* profile)
{
    FComment->setPlainText(profile->GetComment()->Items().join(QLatin1Char('\n')));
}

void TZEVStartPage::StoreProfile(TBackupSet* profile)
{
    const QString text = FComment->toPlainText();
    // Splitting an empty string would give a list with one empty line, hence the separate case.
    // "a\nb" becomes two items, which LoadProfile joins again.
    profile->GetComment()->SetItems(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
}

// Trimmed here so that the validation and the callers see the same name.
QString TZEVStartPage::ProfileName() const
{
    return FName->currentText().trimmed();
}

// The IDs come in tree order; the list is empty when nothing is ticked.
QList<QByteArray> TZEVStartPage::CheckedGroups() const
{
    QList<QByteArray> ids;
    for (int i = 0; i < FGroups->topLevelItemCount(); ++i)
        if (FGroups->topLevelItem(i)->checkState(0) == Qt::Checked)
            ids.append(FGroups->topLevelItem(i)->data(0, Qt::UserRole).toByteArray());
    return ids;
}

// The first failed check shows its message and ends the validation. The folder is tested before
// looking for the file, so an unreachable folder is reported as such.
bool TZEVStartPage::ValidatePage()
{
    const QString name = ProfileName();
    if (name.isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please enter profile name."), mtWarning);
        return false;
    }
    // The extension is added because the name is tested as the file name it will have: "Docs" is
    // checked as "Docs.xml".
    if (!IsValidFileName(name + QStringLiteral(".xml"))) {
        ShowMessageBox(ZEVTranslate("Invalid profile name."), mtError);
        return false;
    }
    const QString folder = Form ? Form->StartFolder() : QString();
    // Any code other than 0 is a failure, and its text is added to the message.
    if (const int code = TestDirectoryWritable(folder, true)) {
        ShowMessageBox(ZEVTranslate("Profile directory not accessible.") + QLatin1Char(' ') + ErrorCodeToText(code),
                       mtError);
        return false;
    }
    if (QFileInfo::exists(pf::NativePath(IncludeTrailingBackslash(folder) + name + QStringLiteral(".xml")))) {
        ShowMessageBox(ZEVTranslate("Profile already exists, choose another name."), mtWarning);
        return false;
    }
    return true;
}

TZEVFinishPage::TZEVFinishPage(QWidget* parent)
    : TZEVPropertiesPage(ZEVTranslate("Finish"), QStringLiteral("tsFinish"), 0, parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* intro = ZEVNewLabel(ZEVTranslate("The profile is ready. Press Finish to save it."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    FRun = new QCheckBox(ZEVTranslate("Run profile"), this);
    FRun->setObjectName(QStringLiteral("chkRunProfile"));
    FSimulated = new QCheckBox(ZEVTranslate("Simulated Run"), this);
    FSimulated->setObjectName(QStringLiteral("chkSimulatedRun"));
    FAgain = new QCheckBox(ZEVTranslate("Run wizard once again"), this);
    FAgain->setObjectName(QStringLiteral("chkRunWizardAgain"));
    layout->addWidget(FRun);
    auto* indent = new QHBoxLayout;
    // The height of FRun serves as the indent, so FSimulated sits to the right of the box it
    // depends on at any font size.
    indent->addSpacing(FRun->sizeHint().height());
    indent->addWidget(FSimulated);
    layout->addLayout(indent);
    layout->addWidget(FAgain);
    layout->addStretch(1);
    // clicked, unlike toggled, is not raised by setChecked, so ApplyRules can change the boxes
    // without calling itself again.
    connect(FRun, &QCheckBox::clicked, this, [this] { ApplyRules(FRun); });
    connect(FAgain, &QCheckBox::clicked, this, [this] { ApplyRules(FAgain); });
    Reset();
}

void TZEVFinishPage::Reset()
{
    FRun->setChecked(false);
    FSimulated->setChecked(false);
    FAgain->setChecked(false);
    // With no box named, ApplyRules just updates the enabled state, which disables FSimulated
    // here.
    ApplyRules(nullptr);
}

// FRun and FAgain exclude each other and the one just ticked wins; both may be clear. Ticking
// FAgain while FRun is set clears FRun and disables FSimulated, whose own tick stays as it was.
void TZEVFinishPage::ApplyRules(QCheckBox* clicked)
{
    if (clicked == FRun && FRun->isChecked())
        FAgain->setChecked(false);
    if (clicked == FAgain && FAgain->isChecked())
        FRun->setChecked(false);
    FSimulated->setEnabled(FRun->isChecked());
}
