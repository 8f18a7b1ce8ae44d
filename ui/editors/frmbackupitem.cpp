/*
 * Runs the dialog that adds one backup item to a profile, edits an item, or ticks the items of a
 * plug-in group. A Prepare method stores the profile and the kind of item, then shows a page. A
 * new item is put into the profile as soon as its page loads, and FNewItem marks it as provisional
 * until ValidateAndStore accepts it; DeleteNewItem takes it out again. Group candidates live in a
 * scratch set that a preview thread measures, so StopPreview must run before that set is replaced
 * or freed. Embedded plug-in pages go through create, show, save and free commands sent to the
 * plug-in's entry point. InstallItemEditor hands the three modal runs to the shared dialog
 * runners.
 */
#include "frmbackupitem.h"
#include "zevbuidesktopui.h"
#include "ui_frmbackupitem.h"

#include "dialogrunners.h"
#include "framebackupitems.h"
#include "ftpconnectionbox.h"
#include "zevbdatamodule.h"
#include "zevbuttonedit.h"
#include "zevenable.h"
#include "zevdialogqueue.h"
#include "engine/profiles/backupsetmanager.h"
#include "engine/profiles/zevbpreviewthread.h"
#include "zevimagesquare.h"
#include "zevpagecontrol.h"
#include "zevpanel.h"
#include "zevvirtualtrees.h"

#include "engine/ftp/zevftp.h"
#include "foundation/zevapplicationinfo.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/backupitem.h"
#include "profile/backupset.h"
#include "profile/zevbadvancedplugins.h"
#include "profile/zevstoragepath.h"
#include "zevplaintext.h"

#include <QScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace zevpluginbinding;

namespace {

// Keeps an embedded plug-in page as large as the panel it lives in when the dialog changes size.
class TFillPanel : public QObject {
public:
    using QObject::QObject;
    // Installed on the plug-in panel, whose direct child widgets are the embedded pages. Child
    // windows are skipped, because their geometry is not relative to the panel.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            if (auto* panel = qobject_cast<QWidget*>(watched))
                for (QWidget* page : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                    if (!page->isWindow())
                        page->setGeometry(panel->rect());
        // False lets the panel handle the event itself as well.
        return false;
    }
};

// The group of items that belong to no plug-in. FGroup is reset to this key, so a differing FGroup
// together with an FItemKind of 0 is what tells the dialog to use the group page.
const QString BackupGroup = QStringLiteral("$BACKUP");

// Node kinds of the kind tree.
enum : uint8_t { nkCategory = 0, nkKindFolders = 16, nkKindFiles = 18, nkKindFTP = 26, nkKindRemote = 31,
                 nkKindRegistry = 34, nkPluginGroup = 12, nkPluginAdvanced = 38 };
// Row flag of a group candidate already in the profile.
constexpr int GroupRowExists = 2;

// Tab moves to the next control instead of typing a tab, so the keyboard can leave the field. The
// minimum height keeps about three lines of text visible.
QPlainTextEdit* CommentEdit(const char* name, QWidget* parent)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setTabChangesFocus(true);
    edit->setMinimumHeight(edit->fontMetrics().lineSpacing() * 3);
    return edit;
}

// The comment is a list of lines, shown here as one text joined by line feeds; StoreComment does
// the reverse.
void LoadComment(QPlainTextEdit* edit, const TBackupItem* item)
{
    edit->setPlainText(item->GetComment()->Items().join(QLatin1Char('\n')));
}

void StoreComment(const QPlainTextEdit* edit, TBackupItem* item)
{
    // Splitting an empty text would give a list with one empty line, so that case is stored as an
    // empty list. A text of "a", a line feed and "b" becomes two entries, and a trailing line feed
    // adds an empty one.
    const QString text = edit->toPlainText();
    item->GetComment()->SetItems(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
}

// Auto-default is switched off because QDialog would otherwise let these side buttons react to
// Enter while they have the focus.
QPushButton* Button(const char* name, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(ZEVTranslate(text), parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

QCheckBox* CheckBox(const char* name, const char* text, QWidget* parent)
{
    auto* box = new QCheckBox(ZEVTranslate(text), parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

// Finds the first top-level QMainWindow, or null when there is none. HostAppHandle falls back to
// the dialog's own window in that case, and ItemEditorOwner passes the null on as "no parent".
QWidget* MainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget))
            return widget;
    return nullptr;
}

// The named icon of that name, added from the picture when missing; 0 without either.
int NamedIconIndex(const QString& name, const QImage& icon)
{
    TZEVBDataModule* images = TZEVBDataModule::Instance();
    if (!images)
        return 0;
    // An index below 1 counts as missing, so a found index of 0 also leads to adding the picture,
    // if there is one. The final qMax turns a negative result into 0.
    int index = images->FindNamedIcon(name);
    if (index < 1 && !icon.isNull())
        index = images->AddNamedIcon(QIcon(QPixmap::fromImage(icon)), name);
    return qMax(index, 0);
}

} // namespace

// Shared by all instances. While it is empty, the link for getting plug-ins stays hidden and its
// handler returns at once. SetWizardMode reads it, so a later change shows up at the next call of
// that method.
QString TfrmBackupItem::PluginsSiteURL;

// Builds the fixed parts, then the pages, and ends in wizard mode. BuildPages has to come before
// SetWizardMode, whose FitWidth measures the page control. No profile is set yet, so the Prepare
// methods must run before the dialog is of use.
TfrmBackupItem::TfrmBackupItem(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::frmBackupItem>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    // The result may be null; FitWidth checks for this before it uses the scroll area. Horizontal
    // scrolling is off because FitWidth makes the area at least as wide as the shown page needs.
    FPagesArea = MakeScrollable(ui->pcProperties);
    if (FPagesArea)
        FPagesArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWindowTitle(ZEVTranslate("Item"));
    ui->lblHeaderTitle->clear();
    QFont title = ui->lblHeaderTitle->font();
    title.setBold(true);
    ui->lblHeaderTitle->setFont(title);
    ui->lblTopLeft->setText(ZEVTranslate("Choose items you wish to include:"));
    if (TZEVBDataModule* images = TZEVBDataModule::Instance())
        ui->imgIcon->SetImages(images->ImageListBig()); // header icons are the 32-pixel pictures
    ui->imgIcon->setVisible(TZEVBDataModule::Instance() != nullptr); // no pictures, no empty square
    ui->imgIcon->SetBorderStyle(TZEVImageSquare::bsNone);
    // With the tabs hidden the user can't change pages here; ShowPage does it from code.
    ui->pcProperties->SetHideAllTabs(true);
    ui->pcProperties->SetClientBorderWidth(0);
    // Both plug-in commands are labels holding a link, hence linkActivated below instead of a
    // clicked signal. The translated text is escaped, as it is placed inside markup.
    ZEVSetMarkup(ui->btnGetPlugins,
                 QStringLiteral("<a href=\"get\">%1</a>").arg(ZEVTranslate("Get plug-ins").toHtmlEscaped()));
    ZEVSetMarkup(ui->btnInstallPlugin,
                 QStringLiteral("<a href=\"install\">%1</a>").arg(ZEVTranslate("Install plug-in").toHtmlEscaped()));
    ui->btnAdd->setText(ZEVTranslate("Add"));

    TZEVVirtualTree* tree = ui->tvItemWizard;
    tree->SetHeaderColumns({{ZEVTranslate("Name"), {}}, {ZEVTranslate("Category"), {}}}, {180, 90});
    tree->setRootIsDecorated(true);
    // A plug-in node's tooltip is the plug-in's description; other nodes have none.
    tree->Model()->OnGetHint = [](const TZEVTreeNode* node) {
        const bool plugin = node && (node->Data.Kind == nkPluginAdvanced || node->Data.Kind == nkPluginGroup);
        return plugin ? node->Data.Text2 : QString();
    };
    tree->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 36);
    // A click on another node first changes the current index and then arrives as a click, so
    // tvItemWizardClick can run twice for it. That works because the handler starts by dropping
    // the provisional item and builds a fresh one. The clicked signal is still needed for a click
    // on the node that is already current.
    connect(tree, &QAbstractItemView::clicked, this, [this] {
        if (!FFilling)
            tvItemWizardClick();
    });
    // Covers moves by keyboard. FFilling mutes this while code rebuilds the tree or moves its
    // focus, when the signal would otherwise load a page halfway through the change.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (!FFilling)
            tvItemWizardClick();
    });
    connect(tree, &QWidget::customContextMenuRequested, this, &TfrmBackupItem::ItemWizardMenu);

    BuildPages();
    connect(ui->btnOk, &QPushButton::clicked, this, &TfrmBackupItem::btnOkClick);
    connect(ui->btnAdd, &QPushButton::clicked, this, &TfrmBackupItem::btnAddClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmBackupItem::btnCancelClick);
    connect(ui->btnGetPlugins, &QLabel::linkActivated, this, &TfrmBackupItem::btnGetPluginsClick);
    connect(ui->btnInstallPlugin, &QLabel::linkActivated, this, &TfrmBackupItem::btnInstallPluginClick);
    // Fills the tree once without a profile. FillItemWizard then assumes a backup profile, and
    // AddPluginNode adds nothing, so plug-ins appear when PrepareAdd fills the tree again.
    SetWizardMode(true);
}

TfrmBackupItem::~TfrmBackupItem()
{
    // The preview thread reads FScratch and is a child object of the dialog. Children are
    // destroyed after the members, so without this call the thread could still be working on a
    // freed scratch set.
    StopPreview();
    ReleasePluginInstance();
}

TZEVVirtualTree* TfrmBackupItem::KindTree() const
{
    return ui->tvItemWizard;
}

QWidget* TfrmBackupItem::ActivePage() const
{
    return ui->pcProperties->ActivePage();
}

// ---- pages -----------------------------------------------------------------------------------------

void TfrmBackupItem::BuildPages()
{
    // Creates all pages once. A button whose work is done by a dialog runner is hidden when that
    // runner is not set, so runners have to be registered before the dialog is created.
    const TZEVBDialogRunners& runners = DialogRunners();
    // Creates a page and adds it as a tab, which gives it a parent and thereby an owner. The title
    // is translated here, so callers pass the source text.
    auto page = [this](const char* name, const char* title) {
        auto* widget = new QWidget;
        widget->setObjectName(QLatin1String(name));
        ui->pcProperties->addTab(widget, ZEVTranslate(title));
        return widget;
    };

    // Folder.
    FFolderPage = page("tsFolder", "Add Folder");
    {
        auto* lay = new QVBoxLayout(FFolderPage);
        lay->addWidget(ZEVNewLabel(ZEVTranslate("Folder:"), FFolderPage));
        FFolderPath = new TZEVDirectoryEdit(FFolderPage);
        FFolderPath->setObjectName(QStringLiteral("edtFolderPath"));
        lay->addWidget(FFolderPath);
        FFolderOptions = new QGroupBox(ZEVTranslate("Options"), FFolderPage);
        FFolderOptions->setObjectName(QStringLiteral("gbFolderOptions"));
        auto* options = new QVBoxLayout(FFolderOptions);
        FSubFolders = CheckBox("cbSubFolders", "Subfolders", FFolderOptions);
        FDeleteSubFolders = CheckBox("cbDeleteEmptySubFolders", "Delete empty subfolders", FFolderOptions);
        FDeleteMainFolder = CheckBox("cbDeleteEmptyMainFolder", "Delete main folder if empty", FFolderOptions);
        for (QCheckBox* box : {FSubFolders, FDeleteSubFolders, FDeleteMainFolder})
            options->addWidget(box);
        lay->addWidget(FFolderOptions);
        auto* buttons = new QHBoxLayout;
        FFolderFilters = Button("btnFolderOverWriteFilters", "Filters...", FFolderPage);
        FFolderConnection = Button("btnNetworkConnectionFolder", "Connection...", FFolderPage);
        FFolderProperties = Button("btnFolderProperties", "Properties...", FFolderPage);
        buttons->addWidget(FFolderFilters);
        buttons->addWidget(FFolderConnection);
        buttons->addStretch(1);
        buttons->addWidget(FFolderProperties);
        lay->addLayout(buttons);
        lay->addWidget(ZEVNewLabel(ZEVTranslate("Comment:"), FFolderPage));
        FFolderComment = CommentEdit("mCommentFolder", FFolderPage);
        lay->addWidget(FFolderComment, 1);
        FFolderFilters->setVisible(bool(runners.FilterOptions));
        FFolderConnection->setVisible(bool(runners.NetworkConnection));
        connect(FFolderFilters, &QPushButton::clicked, this, [this] { FiltersClick(false); });
        connect(FFolderConnection, &QPushButton::clicked, this, &TfrmBackupItem::ConnectionClick);
        connect(FFolderProperties, &QPushButton::clicked, this, [this] {
            ShowItemProperties(FFolderPath->GetText(), ZEVTranslate("Please select the folder you want to backup."));
        });
    }

    // File.
    FFilePage = page("tsFile", "Add File");
    {
        auto* lay = new QVBoxLayout(FFilePage);
        lay->addWidget(ZEVNewLabel(ZEVTranslate("File:"), FFilePage));
        FFilePath = new TZEVFilenameEdit(FFilePage);
        FFilePath->setObjectName(QStringLiteral("edtFilePath"));
        lay->addWidget(FFilePath);
        auto* buttons = new QHBoxLayout;
        FFileConnection = Button("btnNetworkConnectionFile", "Connection...", FFilePage);
        FFileProperties = Button("btnFileProperties", "Properties...", FFilePage);
        buttons->addWidget(FFileConnection);
        buttons->addStretch(1);
        buttons->addWidget(FFileProperties);
        lay->addLayout(buttons);
        auto* search = new QHBoxLayout;
        FFileSearchNote = ZEVNewLabel(ZEVTranslate("Click Seach if you want add multiple files based on a seach criteria."),
                                     FFilePage);
        FFileSearchNote->setWordWrap(true);
        FFileSearch = Button("btnFileSearch", "Search", FFilePage);
        search->addWidget(FFileSearchNote, 1);
        search->addWidget(FFileSearch);
        lay->addLayout(search);
        lay->addWidget(ZEVNewLabel(ZEVTranslate("Comment:"), FFilePage));
        FFileComment = CommentEdit("mCommentFile", FFilePage);
        lay->addWidget(FFileComment, 1);
        FFileConnection->setVisible(bool(runners.NetworkConnection));
        FFileSearch->setVisible(bool(runners.FileSearch));
        FFileSearchNote->setVisible(bool(runners.FileSearch));
        connect(FFileConnection, &QPushButton::clicked, this, &TfrmBackupItem::ConnectionClick);
        connect(FFileProperties, &QPushButton::clicked, this, [this] {
            ShowItemProperties(FFilePath->GetText(), ZEVTranslate("Please select the file you want to backup."));
        });
        connect(FFileSearch, &QPushButton::clicked, this, [this] {
            // Outside wizard mode a search that returns 1 also closes this dialog. done() then
            // removes the provisional item that was created for the single-file page, as the user
            // took the search instead.
            if (DialogRunners().FileSearch && DialogRunners().FileSearch(FProfile) == 1 && !FWizardMode)
                done(1);
        });
    }

    // Registry.
    FRegistryPage = page("tsRegistry", "Registry");
    {
        auto* lay = new QVBoxLayout(FRegistryPage);
        lay->addWidget(ZEVNewLabel(ZEVTranslate("Registry key:"), FRegistryPage));
        FRegistryKey = new TZEVButtonEdit(FRegistryPage);
        FRegistryKey->setObjectName(QStringLiteral("edtRegistryKey"));
        lay->addWidget(FRegistryKey);
        auto* note = ZEVNewLabel(ZEVTranslate("Registry keys are saved in binary format. Use this option if you need "
                                             "the keys in text format or to restore the keys manually."),
                                FRegistryPage);
        note->setWordWrap(true);
        lay->addWidget(note);
        FSaveReg = CheckBox("cbRegistrySaveReg", "Save a copy of the Registry key in text format (.reg)", FRegistryPage);
        lay->addWidget(FSaveReg);
        lay->addWidget(ZEVNewLabel(ZEVTranslate("Comment:"), FRegistryPage));
        FRegistryComment = CommentEdit("mCommentRegistry", FRegistryPage);
        lay->addWidget(FRegistryComment, 1);
        connect(FRegistryKey, &TZEVButtonEdit::OnButtonClick, this, [this] {
            QString key = FRegistryKey->text();
            // The picker works on a copy of the text, which goes back into the field only when the
            // result is 1.
            if (DialogRunners().RegistryKeyPicker && DialogRunners().RegistryKeyPicker(key) == 1)
                FRegistryKey->setText(key);
        });
    }

    // FTP.
    FFTPPage = page("tsFTPFiles", "FTP Folder");
    {
        auto* lay = new QVBoxLayout(FFTPPage);
        FFTPBox = new TZEVFTPConnectionBox(QStringLiteral("FTP"), FFTPPage);
        // The box's own folder row is replaced by the two path rows below.
        if (auto* form = qobject_cast<QFormLayout*>(FFTPBox->layout()))
            form->setRowVisible(FFTPBox->FolderEdit(), false);
        lay->addWidget(FFTPBox);
        auto* paths = new QGridLayout;
        FFTPFolders = new QRadioButton(ZEVTranslate("Folders"), FFTPPage);
        FFTPFolders->setObjectName(QStringLiteral("rbFTPFolderPath"));
        FFTPFiles = new QRadioButton(ZEVTranslate("Files"), FFTPPage);
        FFTPFiles->setObjectName(QStringLiteral("rbFTPFilePath"));
        FFTPFolderPath = new TZEVButtonEdit(FFTPPage);
        FFTPFolderPath->setObjectName(QStringLiteral("edtFTPFolderPath"));
        FFTPFilePath = new TZEVButtonEdit(FFTPPage);
        FFTPFilePath->setObjectName(QStringLiteral("edtFTPFilePath"));
        for (TZEVButtonEdit* edit : {FFTPFolderPath, FFTPFilePath})
            edit->SetButtonVisible(bool(runners.FTPBrowse));
        paths->addWidget(FFTPFolders, 0, 0);
        paths->addWidget(FFTPFolderPath, 0, 1);
        paths->addWidget(FFTPFiles, 1, 0);
        paths->addWidget(FFTPFilePath, 1, 1);
        lay->addLayout(paths);
        FFTPFolderSettings = new QGroupBox(ZEVTranslate("Folder Settings"), FFTPPage);
        FFTPFolderSettings->setObjectName(QStringLiteral("gbFTPFolderSettings"));
        auto* settings = new QHBoxLayout(FFTPFolderSettings);
        FFTPSubFolders = CheckBox("cbFTPSubFolders", "Subfolders", FFTPFolderSettings);
        FFTPFilters = Button("btnFTPFolderOverWriteFilters", "Filters...", FFTPFolderSettings);
        FFTPFilters->setVisible(bool(runners.FilterOptions));
        settings->addWidget(FFTPSubFolders);
        settings->addStretch(1);
        settings->addWidget(FFTPFilters);
        lay->addWidget(FFTPFolderSettings);
        lay->addWidget(ZEVNewLabel(ZEVTranslate("Comment:"), FFTPPage));
        FFTPComment = CommentEdit("mCommentFTPFiles", FFTPPage);
        lay->addWidget(FFTPComment, 1);
        // Listening to one of the two radio buttons is enough, since FTPTypeChanged sets the other
        // to the opposite state.
        connect(FFTPFolders, &QRadioButton::toggled, this, &TfrmBackupItem::FTPTypeChanged);
        connect(FFTPFolderPath, &TZEVButtonEdit::OnButtonClick, this, [this] { BrowseFTPPath(true); });
        connect(FFTPFilePath, &TZEVButtonEdit::OnButtonClick, this, [this] { BrowseFTPPath(false); });
        connect(FFTPFilters, &QPushButton::clicked, this, [this] { FiltersClick(true); });
        // The box's test proposes the chosen path.
        for (TZEVButtonEdit* edit : {FFTPFolderPath, FFTPFilePath})
            connect(edit, &QLineEdit::textChanged, this, [this] {
                // Keeps the box's hidden folder field equal to the path row in use, so that the
                // box works with the path the user sees. FTPTypeChanged does the same when the
                // choice between folders and files changes.
                FFTPBox->FolderEdit()->setText(FFTPFolders->isChecked() ? FFTPFolderPath->text() : FFTPFilePath->text());
            });
    }

    FRemotePage = page("tsRemoteWS", "Remote Item");
    new QVBoxLayout(FRemotePage);

    FErrorPage = page("tsError", "Error");
    {
        auto* lay = new QVBoxLayout(FErrorPage);
        FErrorMessage = ZEVNewLabel(FErrorPage);
        FErrorMessage->setObjectName(QStringLiteral("lblErrorMessage"));
        FErrorMessage->setWordWrap(true);
        FErrorMessage->setAlignment(Qt::AlignCenter);
        lay->addWidget(FErrorMessage, 1);
    }

    FGroupPage = page("tsCustomGroup", "CustomGroup");
    {
        auto* lay = new QVBoxLayout(FGroupPage);
        FGroupTree = new TZEVVirtualTree(FGroupPage);
        FGroupTree->setObjectName(QStringLiteral("tvCustomGroup"));
        FGroupTree->SetHeaderColumns({{ZEVTranslate("Title"), {}},
                                      {ZEVTranslate("Type"), {}},
                                      {ZEVTranslate("Size"), {}, Qt::AlignRight | Qt::AlignVCenter}},
                                     {210, 80, 104});
        // The candidates form a flat list, so no branch lines or expanders are needed.
        FGroupTree->setRootIsDecorated(false);
        FGroupTree->setContextMenuPolicy(Qt::CustomContextMenu);
        lay->addWidget(FGroupTree);
        connect(FGroupTree, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
            if (TZEVTreeNode* node = FGroupTree->Model()->NodeFromIndex(index)) {
                // A double click anywhere on the row flips its tick. A partly checked state would
                // count as not checked and become checked.
                const Qt::CheckState next = node->CheckState == Qt::Checked ? Qt::Unchecked : Qt::Checked;
                FGroupTree->Model()->setData(FGroupTree->Model()->IndexOf(node), next, Qt::CheckStateRole);
            }
        });
        connect(FGroupTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
            QMenu menu(this);
            menu.addAction(ZEVTranslate("Select all"), this, &TfrmBackupItem::menuCustomGroupSelectAllClick);
            menu.addAction(ZEVTranslate("Select existing items"), this,
                           &TfrmBackupItem::menuCustomGroupSelectExistingClick);
            menu.addAction(ZEVTranslate("Deselect all"), this, &TfrmBackupItem::menuCustomGroupDeselectAllClick);
            menu.exec(FGroupTree->viewport()->mapToGlobal(pos));
        });
    }

    FPluginPage = page("tsPlugin", "Plugin");
    {
        auto* lay = new QVBoxLayout(FPluginPage);
        lay->setContentsMargins(0, 0, 0, 0);
        FPluginPanel = new QWidget(FPluginPage);
        FPluginPanel->setObjectName(QStringLiteral("pnlPlugin"));
        FPluginPanel->setAutoFillBackground(true);
        FPluginPanel->setMinimumSize(360, 240);
        // The filter object is a child of the panel and goes away with it.
        FPluginPanel->installEventFilter(new TFillPanel(FPluginPanel));
        lay->addWidget(FPluginPanel, 1);
    }

    // Shown when the wizard opens, before a kind has been chosen in the tree.
    FEmptyPage = page("tsPropertiesEmpty", "");
}

void TfrmBackupItem::SetWizardMode(bool on)
{
    // Switches between the wizard, with the kind tree and an Add button that keeps the dialog
    // open, and the plain form for one item or group. Turning it on also refills the tree, which
    // reads FProfile, so the profile must be set first.
    FWizardMode = on;
    ui->btnOk->setText(on ? ZEVTranslate("Add&&Close") : ZEVTranslate("OK")); // "&&" shows as one "&"
    ui->btnCancel->setText(on ? ZEVTranslate("Close") : ZEVTranslate("Cancel"));
    ui->btnAdd->setVisible(on);
    ui->pnlLeft->setVisible(on);
    ui->lblTopLeft->setVisible(on);
    ui->btnGetPlugins->setVisible(on && !PluginsSiteURL.isEmpty());
    ui->btnInstallPlugin->setVisible(on);
    FitWidth();
    if (on)
        FillItemWizard();
    // Centres the dialog on its owner by subtracting half its own size. With an owner centred at
    // (960, 540) and a dialog of 750 x 600, rect().center() is (374, 299), so the dialog moves to
    // (586, 241).
    if (QWidget* owner = parentWidget())
        move(owner->window()->frameGeometry().center() - rect().center());
}

void TfrmBackupItem::FillItemWizard()
{
    // Rebuilds the tree from the profile's type. Backup and cleanup profiles get category nodes,
    // while other types get Folders and Files at the top level. Registry and FTP kinds are offered
    // for backup profiles alone.
    FFilling = true;
    TZEVNodeModel* model = ui->tvItemWizard->Model();
    model->BeginUpdate();
    model->Clear();
    // Clear() has just removed the node, so the old pointer must not survive; it is set again
    // below if the category is built.
    FPluginsNode = nullptr;
    const int type = FProfile ? FProfile->BackupSetType : bsBackup;
    const bool categories = type == bsBackup || type == bsCleanup;
    // A null parent makes a top-level node, which is how the same calls serve both the grouped and
    // the flat tree. GroupOrder is 1 for the standard items and 2 for plug-ins.
    auto add = [model](TZEVTreeNode* parent, uint8_t kind, const char* caption, int image, int order = 0) {
        TZEVBNodeData data;
        data.Kind = kind;
        data.Caption = ZEVTranslate(caption);
        data.ImageIndex = image;
        data.GroupOrder = order;
        return model->AddChild(parent, std::move(data));
    };
    TZEVTreeNode* standard = categories ? add(nullptr, nkCategory, "Standard Items", 2, 1) : nullptr;
    add(standard, nkKindFolders, "Folders", 10);
    add(standard, nkKindFiles, "Files", 12);
    if (type == bsBackup) {
        add(standard, nkKindRegistry, "Registry Keys", 24);
        add(standard, nkKindFTP, "FTP Files/Folders", 31);
    }
    if (categories) {
        FPluginsNode = add(nullptr, nkCategory, "Plugins", 2, 2);
        for (int i = 0; i < BackupItemPlugins().Count(); ++i)
            AddPluginNode(BackupItemPlugins().GetItem(i), FPluginsNode);
        // AddPluginNode turns down plug-ins that don't fit the profile, so the category can end up
        // empty. It is then removed, and btnInstallPluginClick creates it again when it is needed.
        if (!FPluginsNode->ChildCount()) {
            model->DeleteNode(FPluginsNode);
            FPluginsNode = nullptr;
        }
    }
    model->SetSortColumn(0, Qt::AscendingOrder);
    model->SortTree();
    model->EndUpdate();
    // Done after EndUpdate and the sort, when the rows have their final places. Top-level nodes
    // without children are skipped.
    for (int i = 0; i < model->TopLevelCount(); ++i)
        if (model->TopLevel(i)->ChildCount())
            ui->tvItemWizard->expand(model->IndexOf(model->TopLevel(i)));
    ui->tvItemWizard->scrollToTop();
    // Still under FFilling, which is cleared as the last step.
    FitKindTreeColumns();
    FFilling = false;
}

void TfrmBackupItem::FitKindTreeColumns()
{
    // Long plug-in titles widen the columns; the tree is as wide as its columns, so nothing is
    // cut off or scrolled sideways.
    TZEVVirtualTree* tree = ui->tvItemWizard;
    QHeaderView* header = tree->header();
    const int widths[] = {180, 90};
    // A column takes the width of its contents but not less than its base width. Contents of 240
    // and 70 pixels give columns of 240 and 90.
    for (int column = 0; column < 2; ++column) {
        tree->resizeColumnToContents(column);
        header->resizeSection(column, qMax(widths[column], header->sectionSize(column)));
    }
    const int columns = header->sectionSize(0) + header->sectionSize(1);
    const int scrollBar = tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
    // The tree gets room for its columns, a vertical scroll bar and both frame edges, but at least
    // 36 letter widths. Columns of 330, a scroll bar of 17 and a frame of 1 ask for 349 pixels; if
    // an "x" is 7 wide, the lower bound is 252 and 349 is used.
    tree->setMinimumWidth(qMax(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 36,
                               columns + scrollBar + 2 * tree->frameWidth()));
}

TZEVTreeNode* TfrmBackupItem::AddPluginNode(TBackupItemPlugin* plugin, TZEVTreeNode* pluginsNode)
{
    // Returns null when the plug-in gets no node: it has no group key, no profile is set, or the
    // plug-in does not support the profile's type. Callers must be ready for that.
    if (!plugin || plugin->GroupStr.isEmpty() || !FProfile)
        return nullptr;
    const int type = FProfile->BackupSetType;
    if (!((type == bsBackup && plugin->ProfileBackup) || (type == bsCleanup && plugin->ProfileCleanup)))
        return nullptr;
    TZEVBNodeData data;
    // The type of the plug-in's first item decides the kind. If that item is biPlugin the node
    // opens the plug-in's own page; otherwise, or with no items at all, it opens the group page.
    data.Kind = plugin->Count() && plugin->GetItem(0)->GetPluginItemDefinition()->ItemType == biPlugin ? nkPluginAdvanced
                                                                                                       : nkPluginGroup;
    data.Caption = plugin->Title;
    data.Text1 = plugin->Category;
    data.Text2 = plugin->Description;
    data.KeyPath = plugin->GroupStr;
    // The node keeps a plain pointer to the plug-in, which the click, menu and delete handlers
    // read back. The node must therefore be gone before the plug-in is, as menuDeletePluginClick
    // makes sure.
    data.Object = plugin;
    data.ImageIndex = StorageGroupImageIndex(plugin->GroupStr);
    data.NamedIconIndex = NamedIconIndex(plugin->GroupStr, plugin->GetIcon());
    return ui->tvItemWizard->Model()->AddChild(pluginsNode, std::move(data));
}

void TfrmBackupItem::SetCaption(const QString& action)
{
    // A profile not saved yet has no name: the action alone.
    const QString name = FProfile ? FProfile->GetName() : QString();
    setWindowTitle(name.isEmpty() ? action : name + QStringLiteral(" - ") + action);
}

void TfrmBackupItem::SetHeader(const QString& title, int icon)
{
    // A negative icon leaves the present picture in place, so callers can change the title alone.
    ui->lblHeaderTitle->setText(title);
    if (icon >= 0)
        ui->imgIcon->SetImageIndex(icon);
}

void TfrmBackupItem::ShowPage(QWidget* page)
{
    // Only the shown page counts for the dialog's smallest width, so a narrow page is not held
    // wide by a wider hidden one.
    for (int i = 0; i < ui->pcProperties->count(); ++i) {
        // Ignored makes the layout disregard the width hint of the hidden pages, while Preferred
        // restores it for the page about to be shown. This has to be set before the page is
        // activated and FitWidth measures.
        QWidget* sheet = ui->pcProperties->widget(i);
        QSizePolicy policy = sheet->sizePolicy();
        policy.setHorizontalPolicy(sheet == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        sheet->setSizePolicy(policy);
    }
    ui->pcProperties->SetActivePage(page);
    // The controls differ from page to page, so the tab chain is built anew on every change.
    FixTabOrder();
    if (!FWizardMode)
        FitWidth();
}

void TfrmBackupItem::FitWidth()
{
    // The shown page's width holds the dialog's smallest width; its height asks for room, which
    // the screen may cut (the page then scrolls).
    if (FPagesArea)
        FPagesArea->setMinimumWidth(ui->pcProperties->minimumSizeHint().width());
    // Brings the layout up to date with the new minimum width, because the size hints read below
    // would otherwise still be the old ones.
    layout()->activate();
    const int width = FWizardMode ? 750 : 410;
    // The height the page lacks inside its scroll area. With a page that asks for 500 in an area
    // of 380, grow is 120, so a dialog 420 high becomes at least 540. A page that already fits
    // gives 0, and the dialog does not shrink below its present height.
    const int grow = FPagesArea ? qMax(0, ui->pcProperties->sizeHint().height() - FPagesArea->height()) : 0;
    resize(qMax(width, minimumSizeHint().width()), qMax(height() + grow, sizeHint().height()));
    // A taller page grows the open dialog only as far as the screen allows.
    if (isVisible())
        FitFormToScreen(this);
}

void TfrmBackupItem::FixTabOrder()
{
    // Kind tree, the page's controls (an embedded plug-in page's too), then the buttons.
    QList<QWidget*> chain{ui->tvItemWizard};
    if (QWidget* page = ActivePage())
        for (QWidget* child : page->findChildren<QWidget*>())
            if (child->focusPolicy() & Qt::TabFocus)
                chain << child;
    // The chain is then linked pair by pair from the front. Each setTabOrder call places the
    // second widget right after the first, so the pairs must be set in this order.
    chain << ui->btnAdd << ui->btnOk << ui->btnCancel << ui->btnInstallPlugin << ui->btnGetPlugins;
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void TfrmBackupItem::ShowErrorPage(const QString& text)
{
    FErrorMessage->setText(text);
    ShowPage(FErrorPage);
}

// ---- entry points ---------------------------------------------------------------------------------

void TfrmBackupItem::PrepareAdd(TBackupSet* profile, int kind, int fileType)
{
    // Set first, since both the caption and the kind tree are made from the profile.
    FProfile = profile;
    SetCaption(ZEVTranslate("Add Item"));
    FGroup = BackupGroup;
    FSubGroup.clear();
    // Together with a null FCurrentItem this tells LoadItemPage to create an item in the profile.
    FNewItem = true;
    // Kind 0 opens the wizard and leaves the choice to the user; any other kind goes straight to
    // its page.
    if (kind == 0) {
        SetWizardMode(true);
        ShowPage(FEmptyPage);
        // Preset values for the time before a choice. No item exists yet, so ValidateAndStore
        // passes over its item branch, finds FGroup equal to BackupGroup and returns false; OK
        // then leaves the dialog open.
        FItemKind = biFiles;
        FFileType = ftFolder;
    } else {
        SetWizardMode(false);
        FItemKind = kind;
        // The file type has a meaning for biFiles alone and is ftNone for the other kinds.
        FFileType = kind == biFiles ? fileType : ftNone;
        LoadItemPage();
    }
}

void TfrmBackupItem::PrepareEdit(TBackupSet* profile, TBackupItem* item)
{
    // Edits the profile's own item, not a copy. The page fields are written back by StoreItemPage
    // on OK, but the filter, connection and FTP browse buttons write to the item while the dialog
    // is still open.
    FProfile = profile;
    SetCaption(ZEVTranslate("Edit Item"));
    FCurrentItem = item;
    // Keeps DeleteNewItem from removing an existing item when the dialog is cancelled.
    FNewItem = false;
    FItemKind = item->GetBIType();
    FFileType = FItemKind == biFiles ? item->FolderParams()->FileType : ftNone;
    FGroup = BackupGroup;
    FSubGroup.clear();
    // Plug-in items need their group and their item key, because StorePluginItem uses the two to
    // find the plug-in and the definition again.
    if (FItemKind == biPlugin) {
        FGroup = item->Group;
        FPluginItemStr = item->GetPluginItemDefinition()->ItemStr;
    }
    SetWizardMode(false);
    LoadItemPage();
}

bool TfrmBackupItem::PrepareEditGroup(TBackupSet* profile, const QString& group, const QString& subGroup)
{
    // Opens the group page for all items of one plug-in. False means that the plug-in is not
    // installed; the user has been told by then and the dialog should not be run.
    FProfile = profile;
    SetCaption(ZEVTranslate("Edit Item Group"));
    FCurrentItem = nullptr;
    FNewItem = false;
    FGroup = group;
    FSubGroup = subGroup;
    // With no item kind and no current item, ValidateAndStore goes on to StoreCustomGroup.
    FItemKind = 0;
    // Group keys starting with "$_" belong to plug-ins and are looked up among those installed.
    // Other keys get their title from StorageGroupTitle.
    if (group.startsWith(QStringLiteral("$_"))) {
        const TBackupItemPlugin* plugin = BackupItemPlugins().FindByGroupStr(group);
        if (!plugin) {
            ShowMessageBox(ZEVTranslate("The required plugin is not installed."), mtWarning);
            return false;
        }
        FGroupTitle = plugin->Title;
    } else {
        FGroupTitle = StorageGroupTitle(group);
    }
    SetWizardMode(false);
    ShowCustomGroupPage();
    return true;
}

int TfrmBackupItem::ExecuteAdd(TBackupSet* profile, int kind, int fileType)
{
    // Runs the dialog modally and returns the code given to done(): 1 for OK, 2 for cancel or
    // close.
    PrepareAdd(profile, kind, fileType);
    return exec();
}

int TfrmBackupItem::ExecuteEdit(TBackupSet* profile, TBackupItem* item)
{
    PrepareEdit(profile, item);
    return exec();
}

int TfrmBackupItem::ExecuteEditGroup(TBackupSet* profile, const QString& group, const QString& subGroup)
{
    // 3 tells the caller that the dialog was not shown at all, as distinct from 1 for OK and 2 for
    // cancel.
    if (!PrepareEditGroup(profile, group, subGroup))
        return 3;
    return exec();
}

// ---- the kind tree ---------------------------------------------------------------------------------

void TfrmBackupItem::tvItemWizardClick()
{
    // Turns the focused node into the state that the pages work from: item kind, file type, group
    // and plug-in item key. It also runs after Add, after an install and after a delete to rebuild
    // the page for the node then focused.
    TZEVTreeNode* node = ui->tvItemWizard->FocusedNode();
    if (!node) {
        ui->lblHeaderTitle->clear();
        ShowErrorPage(QString());
        return;
    }
    // A category is a heading, so the page and the provisional item stay as they are.
    if (node->Data.Kind == nkCategory)
        return;
    // Must run before FCurrentItem is cleared, as it finds the item to remove through that
    // pointer. Otherwise the profile would keep an item for each kind the user merely looked at.
    DeleteNewItem();
    ReleasePluginInstance();
    FCurrentItem = nullptr;
    FItemKind = 0;
    FFileType = ftNone;
    FGroup = BackupGroup;
    FSubGroup.clear();
    switch (node->Data.Kind) {
    case nkKindFolders:
        FItemKind = biFiles;
        FFileType = ftFolder;
        break;
    case nkKindFiles:
        FItemKind = biFiles;
        FFileType = ftFile;
        break;
    case nkKindRegistry:
        FItemKind = biRegistry;
        break;
    case nkKindFTP:
        FItemKind = biFTPFiles;
        break;
    case nkKindRemote:
        FItemKind = biRemoteWS;
        break;
    case nkPluginAdvanced:
        if (auto* plugin = qobject_cast<TBackupItemPlugin*>(node->Data.Object)) {
            FItemKind = biPlugin;
            FGroup = plugin->GroupStr;
            FPluginItemStr.clear();
            // The item key is taken from the first item, the same one that gave the node its kind
            // in AddPluginNode. A plug-in that no longer matches leaves the key empty.
            if (plugin->Count() && plugin->GetItem(0)->GetPluginItemDefinition()->ItemType == biPlugin)
                FPluginItemStr = plugin->GetItem(0)->GetPluginItemDefinition()->ItemStr;
        }
        break;
    case nkPluginGroup:
        if (auto* plugin = qobject_cast<TBackupItemPlugin*>(node->Data.Object)) {
            // FItemKind stays 0 here; the changed FGroup alone leads to the group page below.
            FGroup = plugin->GroupStr;
            FGroupTitle = node->Data.Caption;
        }
        break;
    default:
        break;
    }
    // An item kind creates a provisional item and loads its page. Without one, a group other than
    // BackupGroup opens the group page, which adds nothing to the profile until it is stored.
    if (FItemKind != 0) {
        FNewItem = true;
        LoadItemPage();
    } else if (FGroup != BackupGroup) {
        ShowCustomGroupPage();
    }
}

void TfrmBackupItem::DeleteNewItem()
{
    // Removes the provisional item from the profile. It does nothing for an existing item or once
    // ValidateAndStore has cleared FNewItem, so it can be called on any way out.
    if (FNewItem && FCurrentItem && FProfile) {
        TBackupItems* items = FProfile->GetBackupItems();
        // The item is looked up by pointer, and one that is no longer in the list is just
        // forgotten.
        const int index = items->IndexOf(FCurrentItem);
        if (index >= 0)
            items->Delete(index);
        FCurrentItem = nullptr;
    }
}

void TfrmBackupItem::ItemWizardMenu(const QPoint& pos)
{
    // The menu goes by the focused node, not by the node under the mouse. Both entries concern
    // plug-ins, so on other nodes no menu opens.
    TZEVTreeNode* node = ui->tvItemWizard->FocusedNode();
    const bool plugin = node && (node->Data.Kind == nkPluginGroup || node->Data.Kind == nkPluginAdvanced);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("pmItemWizard"));
    QAction* remove = menu.addAction(ZEVTranslate("Delete Plug-in..."), this, &TfrmBackupItem::menuDeletePluginClick);
    remove->setObjectName(QStringLiteral("menuDeletePlugin"));
    remove->setVisible(plugin);
    QAction* about = menu.addAction(ZEVTranslate("About Plug-in..."), this, [this] {
        // The focus is read again when the command runs, rather than keeping the node found when
        // the menu was built.
        TZEVTreeNode* focused = ui->tvItemWizard->FocusedNode();
        if (focused && DialogRunners().PluginAbout)
            DialogRunners().PluginAbout(qobject_cast<TBackupItemPlugin*>(focused->Data.Object));
    });
    about->setObjectName(QStringLiteral("menuAboutPlugin"));
    about->setVisible(plugin && bool(DialogRunners().PluginAbout));
    if (plugin)
        menu.exec(ui->tvItemWizard->viewport()->mapToGlobal(pos));
}

// ---- item pages ------------------------------------------------------------------------------------

void TfrmBackupItem::LoadItemPage()
{
    // Creates the item if needed, fills the page for FItemKind and shows it. The page fields are
    // written back by StoreItemPage, or by StorePluginItem for a plug-in page.
    if (!FProfile)
        return;
    // The item goes into the profile now, not on OK, because validation and the filter, connection
    // and browse buttons all work on FCurrentItem.
    if (FNewItem && !FCurrentItem) {
        FCurrentItem = FProfile->GetBackupItems()->Add();
        FCurrentItem->ItemID = FProfile->NewItemID(FCurrentItem);
    }
    TBackupItem* item = FCurrentItem;
    item->SetBIType(TZVBBSItemType(FItemKind));
    if (FItemKind == biFiles)
        item->FolderParams()->FileType = TZEVFileType(FFileType);
    ui->lblHeaderTitle->clear();
    // An earlier page may have disabled these, for example after a plug-in that could not be
    // loaded, so they are enabled before the new page decides.
    ui->btnOk->setEnabled(true);
    ui->btnAdd->setEnabled(true);
    const TZEVBDialogRunners& runners = DialogRunners();
    if (FItemKind == biFiles && FFileType == ftFile) {
        SetHeader(ZEVTranslate("File"), 13);
        FFilePath->SetText(item->FolderParams()->GetPath());
        LoadComment(FFileComment, item);
        ShowPage(FFilePage);
    } else if (FItemKind == biFiles) {
        SetHeader(ZEVTranslate("Folder"), 12);
        const TZEVFolderParams* params = item->FolderParams();
        // A folder with a custom path, such as one made from a plug-in definition, shows a title
        // instead of a path. The field is then read-only, and the options and filters are hidden.
        const bool custom = !params->CustomPath.isEmpty();
        FFolderPath->setReadOnly(custom);
        FFolderPath->SetButtonVisible(!custom);
        FFolderPath->SetButton2Visible(false);
        if (custom)
            FFolderPath->setText(CustomPathTitle(params->CustomPath));
        else
            FFolderPath->SetText(params->GetPath());
        FFolderOptions->setVisible(!custom);
        // Visibility is worked out again on each load, since the page is reused for items with and
        // without a custom path.
        FFolderFilters->setVisible(!custom && bool(runners.FilterOptions));
        FSubFolders->setChecked(params->SubFolders);
        FDeleteSubFolders->setChecked(params->DeleteSubFolders);
        FDeleteMainFolder->setChecked(params->DeleteMainFolder);
        // The two options for deleting empty folders are offered in cleanup profiles only.
        const bool cleanup = FProfile->BackupSetType == bsCleanup;
        FDeleteSubFolders->setVisible(cleanup);
        FDeleteMainFolder->setVisible(cleanup);
        LoadComment(FFolderComment, item);
        ShowPage(FFolderPage);
    } else if (FItemKind == biRegistry) {
        SetHeader(ZEVTranslate("Registry Keys"), 2);
        const TZEVRegistryParams* params = item->RegistryParams();
        // Same rule as for folders: a custom key is shown by its title and can't be edited, but
        // the .reg option and the comment remain open to change.
        const bool custom = !params->CustomKey.isEmpty();
        FRegistryKey->setReadOnly(custom);
        FRegistryKey->SetButtonVisible(!custom && bool(runners.RegistryKeyPicker));
        FRegistryKey->setText(custom ? CustomPathTitle(params->CustomKey) : params->Key);
        FSaveReg->setChecked(params->SaveReg);
        LoadComment(FRegistryComment, item);
        ShowPage(FRegistryPage);
    } else if (FItemKind == biFTPFiles) {
        SetHeader(ZEVTranslate("FTP Files/Folders"), 4);
        const TZEVFTPParams* params = item->FTPParams();
        // There may be no global settings, in which case the box gets no list of saved FTP
        // servers.
        const TZEVBWorkSettings* settings = GlobalWorkSettings();
        FFTPBox->Load(params->GetFTPConnectionParams(), params->FTPServerID, QString(),
                      settings ? settings->FTPServers() : nullptr);
        // One of the two rows is filled below, so both are cleared to drop a path left by the item
        // shown before.
        FFTPFolderPath->clear();
        FFTPFilePath->clear();
        if (params->FTPFileType == ftFolder) {
            FFTPFolders->setChecked(true);
            FFTPFolderPath->setText(params->FTPPath);
        } else {
            FFTPFiles->setChecked(true);
            FFTPFilePath->setText(params->FTPPath);
        }
        // Called directly, because setChecked sends no toggled signal when the button already has
        // that state, and the rows would then keep their old enabling.
        FTPTypeChanged();
        FFTPSubFolders->setChecked(params->SubFolders);
        LoadComment(FFTPComment, item);
        ShowPage(FFTPPage);
    } else if (FItemKind == biPlugin) {
        SetHeader(QString(), 12);
        // The page is shown before the plug-in is asked for its content, since ShowPluginPage
        // sends the panel's size with the request.
        ShowPage(FPluginPage);
        if (FNewItem) {
            TBackupItemPlugin* plugin = BackupItemPlugins().FindByGroupStr(FGroup);
            TBackupItemPluginItem* definition = plugin ? plugin->FindItem(FPluginItemStr) : nullptr;
            const QString ownTitle = item->GetPluginItemDefinition()->Title;
            // A new item can be set up only if the plug-in is installed and its item is one with a
            // page of its own. Otherwise the error page appears and OK is disabled.
            if (plugin && definition && definition->GetPluginItemDefinition()->ItemType == biPlugin) {
                SetHeader(definition->GetPluginItemDefinition()->Title, -1);
                // Copies the definition into the item first, because ShowPluginPage finds the
                // entry point through the item's own definition.
                item->GetPluginItemDefinition()->Assign(definition->GetPluginItemDefinition());
                item->Group = FGroup;
                ShowPluginPage(item);
            } else {
                ShowErrorPage(plugin ? ZEVTranslate("Cannot load plugin ") + ownTitle + QStringLiteral(" [5801]")
                                     : ZEVTranslate("Plugin ") + ownTitle + ZEVTranslate(" is not installed."));
                ui->btnOk->setEnabled(false);
            }
        } else {
            SetHeader(item->GetPluginItemDefinition()->Title, -1);
            ShowPluginPage(item);
        }
    } else {
        ShowErrorPage(ZEVTranslate("Unknown Item."));
        ui->btnOk->setEnabled(false);
    }
}

void TfrmBackupItem::FTPTypeChanged()
{
    // Makes the folder radio button decide for both rows: one path field is enabled, the other
    // disabled, and the folder settings are shown for folders alone. The box's hidden folder field
    // takes over the path of the active row.
    const bool folders = FFTPFolders->isChecked();
    FFTPFiles->setChecked(!folders);
    SetControlEnabled(FFTPFolderPath, folders);
    SetControlEnabled(FFTPFilePath, !folders);
    FFTPFolderSettings->setVisible(folders);
    FFTPBox->FolderEdit()->setText(folders ? FFTPFolderPath->text() : FFTPFilePath->text());
}

bool TfrmBackupItem::ValidatePath(const QString& path, const char* emptyMessage)
{
    // Shared by the folder and the file page. An empty path is reported here; any other path is
    // judged by the profile for this item, and a result other than 1 refuses it.
    if (path.isEmpty()) {
        ShowMessageBox(ZEVTranslate(emptyMessage), mtWarning);
        return false;
    }
    return FProfile->ValidateFolderItem(FCurrentItem, path, false) == 1;
}

bool TfrmBackupItem::ValidateFolderPage()
{
    if (!FCurrentItem->FolderParams()->CustomPath.isEmpty())
        return true; // the path is not the user's to change
    return ValidatePath(FFolderPath->GetText().trimmed(), "Please select the folder you want to backup.");
}

bool TfrmBackupItem::ValidateFilePage()
{
    return ValidatePath(FFilePath->GetText().trimmed(), "Please select the file you want to backup.");
}

bool TfrmBackupItem::ValidateRegistryPage()
{
    // A custom key can't be edited on the page, so there is nothing to check.
    if (!FCurrentItem->RegistryParams()->CustomKey.isEmpty())
        return true;
    const QString key = FRegistryKey->text().trimmed();
    if (key.isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please select a registry key."), mtWarning);
        return false;
    }
    return FProfile->ValidateRegistryItem(FCurrentItem, key);
}

bool TfrmBackupItem::ValidateFTPPage()
{
    // The first problem found is the one shown. The box's own entries come first, then the path
    // row for the chosen type; the row not in use is not looked at.
    QString message = FFTPBox->CheckEntries(QStringLiteral("*"));
    if (message.isEmpty() && FFTPFolders->isChecked() && FFTPFolderPath->text().trimmed().isEmpty())
        message = ZEVTranslate("Please select the folder you want to backup.");
    if (message.isEmpty() && FFTPFiles->isChecked() && FFTPFilePath->text().trimmed().isEmpty())
        message = ZEVTranslate("Please select the file you want to backup.");
    if (message.isEmpty())
        return true;
    ShowMessageBox(message, mtWarning);
    return false;
}

bool TfrmBackupItem::ValidateAndStore()
{
    // The error page holds nothing to store, so the dialog stays open.
    if (ActivePage() == FErrorPage)
        return false;
    // With an item and a kind set, the page for that kind is checked before any field is written.
    // Kinds without a check of their own here, such as biPlugin, pass on to the storing step.
    if (FCurrentItem && FItemKind != 0) {
        bool valid = true;
        if (FItemKind == biFiles)
            valid = FFileType == ftFile ? ValidateFilePage() : ValidateFolderPage();
        else if (FItemKind == biRegistry)
            valid = ValidateRegistryPage();
        else if (FItemKind == biFTPFiles)
            valid = ValidateFTPPage();
        if (!valid)
            return false;
        // Plug-in items have their own storing step, which asks the plug-in for its data, may
        // still refuse, and clears FNewItem itself.
        if (FItemKind == biPlugin)
            return StorePluginItem();
        StoreItemPage();
        // From here on the item belongs to the profile for good; DeleteNewItem will leave it
        // alone.
        FNewItem = false;
        return true;
    }
    // Evaluated from left to right, so StoreCustomGroup runs only when the group page is actually
    // showing. Anything else counts as not stored.
    return FGroup != BackupGroup && ActivePage() == FGroupPage && StoreCustomGroup();
}

void TfrmBackupItem::StoreItemPage()
{
    TBackupItem* item = FCurrentItem;
    // An item without a group joins the standard one; an existing group is kept.
    if (item->Group.isEmpty())
        item->Group = BackupGroup;
    if (FItemKind == biFiles && FFileType == ftFile) {
        item->FolderParams()->SetPath(FFilePath->GetText().trimmed());
        // A file item has a real path, so it must not carry a custom one, which LoadItemPage and
        // the validation treat differently for folders.
        item->FolderParams()->CustomPath.clear();
        StoreComment(FFileComment, item);
    } else if (FItemKind == biFiles) {
        TZEVFolderParams* params = item->FolderParams();
        // With a custom path the field shows a title. Storing it would turn the title into a path,
        // so for such an item only the comment is written.
        if (params->CustomPath.isEmpty()) {
            params->SetPath(FFolderPath->GetText().trimmed());
            params->SubFolders = FSubFolders->isChecked();
            params->DeleteSubFolders = FDeleteSubFolders->isChecked();
            params->DeleteMainFolder = FDeleteMainFolder->isChecked();
        }
        StoreComment(FFolderComment, item);
    } else if (FItemKind == biRegistry) {
        TZEVRegistryParams* params = item->RegistryParams();
        // A custom key stays in charge, for the field then holds its title and not a key.
        if (params->CustomKey.isEmpty())
            params->Key = FRegistryKey->text().trimmed();
        params->SaveReg = FSaveReg->isChecked();
        StoreComment(FRegistryComment, item);
    } else if (FItemKind == biFTPFiles) {
        TZEVFTPParams* params = item->FTPParams();
        FFTPBox->Store(params->GetFTPConnectionParams(), params->FTPServerID);
        // The path is taken from the active row. Subfolders are a folder setting, so for a file
        // the stored value stays as it was.
        if (FFTPFolders->isChecked()) {
            params->FTPPath = FFTPFolderPath->text().trimmed();
            params->FTPFileType = ftFolder;
            params->SubFolders = FFTPSubFolders->isChecked();
        } else {
            params->FTPPath = FFTPFilePath->text().trimmed();
            params->FTPFileType = ftFile;
        }
        StoreComment(FFTPComment, item);
    }
}

// ---- buttons ---------------------------------------------------------------------------------------

void TfrmBackupItem::btnOkClick()
{
    if (ValidateAndStore())
        done(1);
}

void TfrmBackupItem::btnAddClick()
{
    // A refused page stays open with its entries. After a success the dialog stays open too and
    // starts over with the node that is still focused.
    if (!ValidateAndStore())
        return;
    // Lets go of the item just stored, so that the next call builds a new item rather than working
    // on this one. On the group page, the rebuilt rows show what the profile now contains.
    FCurrentItem = nullptr;
    FNewItem = false;
    tvItemWizardClick();
}

void TfrmBackupItem::btnCancelClick()
{
    done(2);
}

void TfrmBackupItem::done(int result)
{
    // The common exit for OK, Cancel and Escape. The preview is stopped before FScratch is freed,
    // since the thread works on that set. After a successful store FNewItem is false, so
    // DeleteNewItem removes an item only when the dialog is left without storing.
    StopPreview();
    ReleasePluginInstance();
    DeleteNewItem();
    FScratch.reset();
    if (FGroupTree)
        FGroupTree->Model()->Clear();
    // QDialog reports Escape and the window's close button as Rejected, which is 0; callers get 2
    // for these, the same as for the Cancel button.
    QDialog::done(result == QDialog::Rejected ? 2 : result);
}

void TfrmBackupItem::ShowItemProperties(const QString& windowsPath, const QString& emptyText)
{
    // Without a path there is nothing to show, so the caller's hint appears instead. The native
    // form of the path is used only to get the file name for the title.
    if (windowsPath.trimmed().isEmpty()) {
        ShowMessageBox(emptyText, mtInformation);
        return;
    }
    TframeBackupItems::ShowFileProperties(windowsPath, QFileInfo(zevb::platform::NativePath(windowsPath)).fileName());
}

void TfrmBackupItem::ConnectionClick()
{
    if (!FCurrentItem || !DialogRunners().NetworkConnection)
        return;
    TZEVFolderParams* params = FCurrentItem->FolderParams();
    // The runner changes these local copies, and they are written to the item only if it returns
    // 1. A cancelled dialog thus leaves the login data as it was.
    bool login = params->NetLogin, tryCurrent = params->NetLoginTryCurrent;
    QByteArray user = params->NetUserName, password = params->NetPasswordEnc;
    // The path comes from the edit field, so one just typed is used before it has been stored.
    const QString path = FFileType == ftFile ? FFilePath->GetText() : FFolderPath->GetText();
    if (DialogRunners().NetworkConnection(path, login, user, password, tryCurrent) == 1) {
        params->NetLogin = login;
        params->NetUserName = user;
        params->NetPasswordEnc = password;
        params->NetLoginTryCurrent = tryCurrent;
    }
}

void TfrmBackupItem::FiltersClick(bool ftp)
{
    if (!FCurrentItem || !DialogRunners().FilterOptions)
        return;
    TBackupFilterOptions* options = ftp ? FCurrentItem->FTPParams()->GetFilterOptions()
                                        : FCurrentItem->FolderParams()->GetFilterOptions();
    // A reference into the item, so that the last line writes to the right parameter block for
    // both kinds of folder.
    bool& include = ftp ? FCurrentItem->FTPParams()->IncludeProfileFilters
                        : FCurrentItem->FolderParams()->IncludeProfileFilters;
    const QString path = ftp ? FFTPFolderPath->text() : zevb::platform::ShownPath(FCurrentItem->FolderParams()->GetPath());
    // The runner gets a copy of the flag, which is written back only on a result of 1. The filter
    // options themselves are handed over by pointer.
    bool choice = include;
    if (DialogRunners().FilterOptions(ZEVTranslate("Filter Options") + QStringLiteral(" - ") + path, options,
                                      FProfile->GetFilterOptions(), choice) == 1)
        include = choice;
}

void TfrmBackupItem::BrowseFTPPath(bool folders)
{
    if (!FCurrentItem)
        return;
    TZEVButtonEdit* edit = folders ? FFTPFolderPath : FFTPFilePath;
    // The entries are checked before anything is opened, and the first problem is shown.
    const QString message = FFTPBox->CheckEntries(TZEVFTP::IncludeLeadingSlash(edit->text()));
    if (!message.isEmpty()) {
        ShowMessageBox(message, mtWarning);
        return;
    }
    TZEVFTPParams* params = FCurrentItem->FTPParams();
    // The runner reads the connection from the item, so the box's entries are stored first. They
    // stay in the item even if browsing is cancelled; only the path depends on the result.
    FFTPBox->Store(params->GetFTPConnectionParams(), params->FTPServerID);
    QString path = edit->text();
    // The last argument is true when a file is to be chosen and false for a folder.
    if (DialogRunners().FTPBrowse && DialogRunners().FTPBrowse(params->GetFTPConnectionParams(), path, !folders) == 1)
        edit->setText(path);
}

// ---- keys and showing ------------------------------------------------------------------------------

void TfrmBackupItem::showEvent(QShowEvent* event)
{
    // Puts the focus into the main field of the shown page. If the page has none or it is
    // disabled, the wizard focuses the kind tree, and the plain form leaves the focus to Qt.
    QDialog::showEvent(event);
    QWidget* page = ActivePage();
    QWidget* first = page == FFolderPage   ? static_cast<QWidget*>(FFolderPath)
                     : page == FFilePage   ? static_cast<QWidget*>(FFilePath)
                     : page == FRegistryPage ? static_cast<QWidget*>(FRegistryKey)
                     : page == FFTPPage    ? static_cast<QWidget*>(FFTPBox->HostEdit())
                                           : nullptr;
    if (first && first->isEnabled())
        first->setFocus();
    else if (FWizardMode)
        ui->tvItemWizard->setFocus();
}

// ---- plug-in pages ---------------------------------------------------------------------------------

intptr_t TfrmBackupItem::HostAppHandle() const
{
    // What plug-ins receive as a handle is the address of a QWidget cast to an integer. The
    // dialog's own window stands in when there is no main window.
    QWidget* main = MainWindow();
    return reinterpret_cast<intptr_t>(main ? main : window());
}

void TfrmBackupItem::ShowPluginPage(TBackupItem* item)
{
    // Embeds the plug-in's page in the panel: free the old instance, look up the entry point,
    // create an instance, then send the show command. The entry point is kept for SavePluginPage
    // and ReleasePluginInstance.
    ReleasePluginInstance();
    QString error;
    const TZEVPluginEntryPoint entry = BackupItemPlugins().GetEntryPoint(
        item->GetPluginItemDefinition(), item->Group.isEmpty() ? FGroup : item->Group, 0, error);
    if (!entry) {
        // Nothing could store the page: only Cancel is left.
        ui->btnOk->setEnabled(false);
        ui->btnAdd->setEnabled(false);
        ShowMessageBox(error, mtError);
        return;
    }
    FPluginEntry = entry;
    FPluginInstance = 0;
    TZEVPluginCallArgs create;
    create.HostAppHandle = HostAppHandle();
    // The plug-in writes its instance number into FPluginInstance, and later commands pass it back
    // to name this page.
    create.InstanceOut = &FPluginInstance;
    if (CallPluginCommand(entry, pcCreate, create) != prSuccess) {
        FPluginInstance = 0;
        return;
    }
    const TBackupItemPluginItemDefinition* definition = item->GetPluginItemDefinition();
    TZEVAdvancedPluginItemData* data = item->GetAdvancedPluginItemData();
    // Tells the plug-in which of its items the page is for, ahead of the item's data being sent as
    // XML.
    data->PrefixItemStr = definition->ItemStr;
    data->PluginPartID = definition->MainDLLPartID;
    TZEVPluginCmdOptions options;
    options.CommandID = pcShowPage;
    // The position is relative to the panel given as parent window, so 0, 0 is its top left
    // corner. Later changes in size are handled by TFillPanel.
    options.DialogTop = 0;
    options.DialogLeft = 0;
    options.DialogWidth = FPluginPanel->width();
    options.DialogHeight = FPluginPanel->height();
    const QColor color = FPluginPanel->palette().color(FPluginPanel->backgroundRole());
    // Packs the colour with red in the lowest byte, then green, then blue. Red 240, green 128 and
    // blue 16 give 240 + 32768 + 1048576 = 1081584, or 0x1080F0. QColor::rgb() would put red and
    // blue the other way round.
    options.BackgroundColor = uint(color.red()) | uint(color.green()) << 8 | uint(color.blue()) << 16;
    QByteArray answer;
    TZEVPluginCallArgs show;
    show.Instance = FPluginInstance;
    show.OptionsXml = options.GetXML();
    show.InputXml = data->GetXML();
    show.Answer = &answer;
    show.HostAppHandle = HostAppHandle();
    show.ParentWnd = reinterpret_cast<intptr_t>(FPluginPanel);
    const int32_t result = CallPluginCommand(entry, pcShowPage, show);
    // ShowPage built the tab chain while the panel had no controls of this page yet, so it is
    // built again with them.
    FixTabOrder();
    // Any result other than success ends on the error page, which ValidateAndStore refuses to
    // store. The two known causes get a text of their own.
    if (result == prAppNotInstalled)
        ShowErrorPage(ZEVTranslate("Application is not installed."));
    else if (result == prSystemNotSupported)
        ShowErrorPage(ZEVTranslate("This version of the operating system is not supported."));
    else if (result != prSuccess)
        ShowErrorPage(ZEVTranslate("Cannot load plugin."));
}

void TfrmBackupItem::ReleasePluginInstance()
{
    // Without an entry point there is nothing to free. Both fields are reset afterwards, so a
    // second call, as when done() is followed by the destructor, sends no second free command.
    if (FPluginEntry) {
        TZEVPluginCallArgs release;
        release.Instance = FPluginInstance;
        CallPluginCommand(FPluginEntry, pcFree, release);
    }
    FPluginInstance = 0;
    FPluginEntry = nullptr;
}

bool TfrmBackupItem::SavePluginPage(TBackupItem* item)
{
    // Asks the open page for its data and loads the answer into the given item. Without an open
    // plug-in page there is nothing to ask, and false makes the caller keep the dialog open.
    if (!FPluginEntry)
        return false;
    TZEVPluginCmdOptions options;
    options.CommandID = pcSavePage;
    QByteArray answer;
    TZEVPluginCallArgs save;
    save.Instance = FPluginInstance;
    save.OptionsXml = options.GetXML();
    save.Answer = &answer;
    save.HostAppHandle = HostAppHandle();
    save.ParentWnd = reinterpret_cast<intptr_t>(FPluginPanel);
    const int32_t result = CallPluginCommand(FPluginEntry, pcSavePage, save);
    // The plug-in refuses by returning another result, for instance when an entry is not
    // acceptable. The item's data has not been touched at this point.
    if (result != prSuccess) {
        ShowMessageBox(ZEVTranslate("Plugin error: E") + QString::number(result), mtError);
        return false;
    }
    TZEVAdvancedPluginItemData* data = item->GetAdvancedPluginItemData();
    // Nodes held before are dropped first, so they can't mix with those from the answer.
    data->GetNodeList()->Clear();
    data->LoadFromXML(answer);
    item->CustomTitle = data->CustomTitle;
    return true;
}

bool TfrmBackupItem::StorePluginItem()
{
    // Saves the plug-in page into a scratch item first, then copies the result to the item it
    // belongs to. False keeps the dialog open; true ends the step, including the case where the
    // user declines to overwrite.
    TBackupItemPlugin* plugin = BackupItemPlugins().FindByGroupStr(FGroup);
    if (!plugin) {
        FNewItem = false; // nothing to store; the item stays as it was
        return true;
    }
    TBackupItem* item = FCurrentItem;
    item->Group = plugin->GroupStr;
    item->GroupTitle = plugin->Title;
    item->SubGroup.clear();
    item->LinkedWithPlugin = true;
    item->GroupIconData = plugin->IconData;
    TBackupItemPluginItem* found = plugin->FindItem(FPluginItemStr);
    if (!found || found->GetPluginItemDefinition()->ItemType != biPlugin) {
        FNewItem = false;
        return true;
    }
    const TBackupItemPluginItemDefinition* definition = found->GetPluginItemDefinition();
    // Lives until the end of this method and owns scratchItem, which is why the data is copied
    // with Assign further down and no pointer to it is kept.
    TBackupSet scratch;
    scratch.TemporaryProfile = true;
    TBackupItem* scratchItem = scratch.GetBackupItems()->Add();
    scratchItem->Group = item->Group;
    scratchItem->GroupTitle = item->GroupTitle;
    scratchItem->LinkedWithPlugin = true;
    scratchItem->CustomTitle = definition->Title;
    scratchItem->GetPluginItemDefinition()->Assign(definition);
    // A refused page keeps the dialog open and the profile as it was.
    if (!SavePluginPage(scratchItem))
        return false;
    bool ok = true;
    // The item that receives the data: normally the current one, or an existing item the user
    // agrees to overwrite.
    TBackupItem* target = item;
    const QByteArray used = scratchItem->GetAdvancedPluginItemData()->UsedItemIDStr;
    // Looks for a second item with the same plug-in identifier, ignoring case. Existing items
    // being edited and plug-ins that give no identifier skip the search.
    if (FNewItem && !used.isEmpty()) {
        TBackupItems* items = FProfile->GetBackupItems();
        for (int i = 0; i < items->Count(); ++i) {
            TBackupItem* other = items->GetItem(i);
            // The provisional item is already in the list and must not be compared with itself.
            if (other == item || other->GetBIType() != biPlugin
                || other->GetAdvancedPluginItemData()->UsedItemIDStr.compare(used, Qt::CaseInsensitive) != 0)
                continue;
            if (ShowMessageBox(plugin->Title + QStringLiteral(": ") + QString::fromUtf8(used) + ZEVTranslate(" already exists.")
                                   + QStringLiteral("\r\n") + ZEVTranslate("Overwrite?"),
                               mtConfirmation, mbYes | mbNo) == mrYes) {
                target = other;
                // The provisional item is no longer needed, as the existing one takes the data.
                // FCurrentItem still points to the provisional item here; it is moved to the
                // target below.
                DeleteNewItem();
            } else {
                ok = false;
            }
            // Stops at the first match. This is also needed because DeleteNewItem may just have
            // shortened the list this loop runs over.
            break;
        }
    }
    if (ok) {
        target->IconData = definition->IconData;
        target->GetPluginItemDefinition()->Assign(definition);
        target->GetAdvancedPluginItemData()->Assign(scratchItem->GetAdvancedPluginItemData());
        target->CustomTitle = scratchItem->CustomTitle;
        FCurrentItem = target;
    } else {
        // The user chose not to overwrite, so the provisional item goes and the existing one keeps
        // its data.
        DeleteNewItem();
    }
    FNewItem = false;
    return true;
}

// ---- the group page --------------------------------------------------------------------------------

void TfrmBackupItem::ShowCustomGroupPage()
{
    // The preview works on the old scratch set and the rows point to its items, so both are dealt
    // with before a new set takes its place.
    StopPreview();
    FGroupTree->Model()->Clear();
    FScratch = std::make_unique<TBackupSet>();
    FScratch->TemporaryProfile = true;
    FScratch->DataLoaded = true; // held in memory only, never read from a file
    SetHeader(FGroupTitle, -1);
    ShowPage(FGroupPage);
    if (FGroup.startsWith(QStringLiteral("$_"))) {
        SetHeader(FGroupTitle, 12);
        FillCustomGroupItems();
        LoadCustomGroupTree();
    } else {
        ShowMessageBox(ZEVTranslate("Error. [8452]"), mtError);
    }
}

void TfrmBackupItem::FillCustomGroupItems()
{
    // Fills the scratch set with one candidate for each usable plug-in item; the profile itself is
    // not changed.
    FScratch->GetBackupItems()->Clear();
    TBackupItemPlugin* plugin = BackupItemPlugins().FindByGroupStr(FGroup);
    if (!plugin)
        return;
    for (int i = 0; i < plugin->Count(); ++i) {
        const TBackupItemPluginItemDefinition* definition = plugin->GetItem(i)->GetPluginItemDefinition();
        // Items with a page of their own are always offered. Others need both a key, by which they
        // are found again when storing, and at least one resource locator.
        if (definition->ItemType == biPlugin
            || (!definition->ItemStr.isEmpty() && definition->GetResourceLocators()->Count() > 0))
            AddPluginItem(FScratch.get(), plugin, plugin->GetItem(i));
    }
}

TBackupItem* TfrmBackupItem::AddPluginItem(TBackupSet* target, TBackupItemPlugin* plugin,
                                           TBackupItemPluginItem* pluginItem)
{
    // Builds a backup item from a plug-in definition, either in the scratch set as a candidate or
    // in the profile when the group is stored. The definition is copied into the item.
    const TBackupItemPluginItemDefinition* definition = pluginItem->GetPluginItemDefinition();
    TBackupItem* item = target->GetBackupItems()->Add();
    // The number comes from the profile even for a scratch item.
    item->ItemID = FProfile->NewItemID(item);
    item->CustomTitle = definition->Title;
    item->Group = plugin->GroupStr;
    item->GroupTitle = plugin->Title;
    item->SubGroup.clear();
    item->LinkedWithPlugin = true;
    item->IconData = definition->IconData;
    item->GroupIconData = plugin->IconData;
    item->GetPluginItemDefinition()->Assign(definition);
    item->SetBIType(definition->ItemType);
    if (definition->ItemType == biFiles) {
        TZEVFolderParams* params = item->FolderParams();
        params->FileType = ftFolder;
        params->SetPath(QString());
        // The title serves as custom path. It makes the folder page read-only, and
        // StoreCustomGroup compares it to find the item that belongs to an unticked row.
        params->CustomPath = definition->Title;
        params->SubFolders = definition->SubFolders;
        params->StoreFullPath = false;
        params->IncludeProfileFilters = false;
        TBackupFilterOptions* filters = params->GetFilterOptions();
        auto fill = [](TBackupFilterCollection* list, const QString& masks) {
            list->Clear();
            // Without masks the list is switched off and left empty. With masks such as
            // "*.ini;*.cfg" it is switched on and gets one filter that holds the whole string.
            list->FiltersEnabled = !masks.isEmpty();
            if (masks.isEmpty())
                return;
            TBackupFilterItem* filter = list->Add();
            filter->MasksEnabled = true;
            filter->GetMasks()->Add()->FileExts = masks;
        };
        fill(filters->GetIncludeFilters(), definition->IncludeMasks);
        fill(filters->GetExcludeFilters(), definition->ExcludeMasks);
        item->StoragePrefix.clear();
    } else if (definition->ItemType == biRegistry) {
        item->RegistryParams()->CustomKey = definition->Title;
    }
    return item;
}

void TfrmBackupItem::AddPluginItemIfMissing(TBackupItemPlugin* plugin, TBackupItemPluginItem* pluginItem)
{
    // Keeps a ticked row from adding its item a second time when the profile already has it.
    if (!TBackupSetManager::HasPluginItem(FProfile, plugin->GroupStr, pluginItem->GetPluginItemDefinition()->ItemStr))
        AddPluginItem(FProfile, plugin, pluginItem);
}

void TfrmBackupItem::LoadCustomGroupTree()
{
    // Shows the candidates with their ticks, then starts the preview that looks up their sources.
    // An earlier preview must be stopped first, since the scratch items are changed here.
    StopPreview();
    TZEVNodeModel* model = FGroupTree->Model();
    model->Clear();
    // Whether the profile has any item of this group yet; this decides the first ticks.
    bool inUse = false;
    for (int i = 0; i < FProfile->GetBackupItems()->Count(); ++i)
        if (FProfile->GetBackupItem(i)->Group.compare(FGroup, Qt::CaseInsensitive) == 0)
            inUse = true;
    model->BeginUpdate();
    TBackupItems* candidates = FScratch->GetBackupItems();
    for (int i = 0; i < candidates->Count(); ++i) {
        TBackupItem* candidate = candidates->GetItem(i);
        const TBackupItemPluginItemDefinition* definition = candidate->GetPluginItemDefinition();
        TZEVBNodeData data;
        data.Kind = nkBackupItem;
        data.Caption = definition->Title;
        data.Object = candidate;
        data.ImageIndex = candidate->GetBIType() == biFiles ? 10 : candidate->GetBIType() == biRegistry ? 30 : 0;
        data.NamedIconIndex = NamedIconIndex(FGroup + QLatin1Char('_') + definition->ItemStr,
                                             TBackupItemPluginItemDefinition::IconFromIconData(definition->IconData));
        const bool exists = FProfile->FindPluginItem(FGroup, definition->ItemStr) != nullptr;
        // Remembered apart from the tick, so that "Select existing items" still knows these rows
        // after the user has changed the ticks.
        if (exists)
            data.StateFlag = GroupRowExists;
        TZEVTreeNode* node = model->AddChild(nullptr, std::move(data));
        node->CheckBox = true;
        // In a group the profile does not use yet, all rows start ticked. If it has one of three
        // items, that row alone is ticked, so OK without a change adds and removes nothing for
        // folders and registry keys.
        node->CheckState = exists || !inUse ? Qt::Checked : Qt::Unchecked;
        candidate->Node = QPersistentModelIndex();
    }
    model->EndUpdate();
    // Done in a second pass, when all rows are in place and the update has ended, so the stored
    // indexes refer to the finished tree.
    for (int i = 0; i < model->TopLevelCount(); ++i)
        static_cast<TBackupItem*>(model->TopLevel(i)->Data.Object)->Node = model->IndexOf(model->TopLevel(i));
    // The texts are read from the item when a cell is painted, not copied into the node. What the
    // preview has found therefore appears with the next repaint.
    model->OnGetText = [](const TZEVTreeNode* node, int column) -> QString {
        const auto* item = static_cast<const TBackupItem*>(node->Data.Object);
        if (column == 0 || !item)
            return node->Data.Caption;
        const bool folder = item->GetBIType() == biFiles, registry = item->GetBIType() == biRegistry;
        if (column == 1)
            return folder ? ZEVTranslate("Files") : registry ? ZEVTranslate("Registry") : QString();
        // Sizes are shown in units of 1024 bytes with one decimal in the user's number format:
        // 1536 bytes give 1.5 KB. A folder whose source is not found gets a text instead.
        if (column == 2 && folder)
            return item->SourceFound ? QLocale().toString(double(item->IncludedSize) / 1024.0, 'f', 1) + QStringLiteral(" KB")
                                     : ZEVTranslate("Not found");
        if (column == 2 && registry)
            return item->SourceFound ? QStringLiteral("-") : ZEVTranslate("Not found");
        return QString();
    };
    // Paths are resolved before the thread starts, as the preview works on the same items.
    if (TBackupSetManager* controller = GlobalBackupSetManager())
        controller->ResolveItemPaths(FScratch.get());
    FPreview = new TZEVBPreviewThread(nullptr, this);
    FPreviewRunning = true;
    // When the thread ends, the rows are painted again so that they show sizes and missing
    // sources. The lambda runs in the dialog's thread, since the dialog is its context object.
    connect(FPreview, &QThread::finished, this, [this] {
        FPreviewRunning = false;
        FGroupTree->viewport()->update();
    });
    FPreview->Start(FScratch.get());
}

void TfrmBackupItem::StopPreview()
{
    if (!FPreview)
        return;
    // Asks the thread to stop and waits until it has. In between, events are processed in steps of
    // up to 100 ms, so the window stays alive and the finished signal can arrive and clear
    // FPreviewRunning.
    FPreview->Stop();
    while (FPreviewRunning && FPreview->isRunning()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        FPreview->wait(100);
    }
    // The loop can end on FPreviewRunning alone, and destroying a QThread that still runs aborts
    // the program, so this wait comes before the delete.
    FPreview->wait();
    delete FPreview;
    FPreview = nullptr;
    FPreviewRunning = false;
}

void TfrmBackupItem::SetAllGroupTicks(int mode)
{
    // Mode 0 clears all ticks, 1 sets them all, and 2 ticks the rows whose items were in the
    // profile when the tree was loaded and clears the rest.
    TZEVNodeModel* model = FGroupTree->Model();
    for (int i = 0; i < model->TopLevelCount(); ++i) {
        TZEVTreeNode* node = model->TopLevel(i);
        const bool on = mode == 1 || (mode == 2 && node->Data.StateFlag == GroupRowExists);
        model->setData(model->IndexOf(node), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
}

void TfrmBackupItem::menuCustomGroupSelectAllClick()
{
    SetAllGroupTicks(1);
}

void TfrmBackupItem::menuCustomGroupSelectExistingClick()
{
    SetAllGroupTicks(2);
}

void TfrmBackupItem::menuCustomGroupDeselectAllClick()
{
    SetAllGroupTicks(0);
}

bool TfrmBackupItem::StoreCustomGroup()
{
    // Brings the profile in line with the ticks. The rows are matched through the plug-in's item
    // keys when adding and through the custom path or key when removing.
    TZEVNodeModel* model = FGroupTree->Model();
    TBackupItemPlugin* plugin = BackupItemPlugins().FindByGroupStr(FGroup);
    for (int i = 0; i < model->TopLevelCount(); ++i) {
        const TZEVTreeNode* node = model->TopLevel(i);
        const auto* row = static_cast<const TBackupItem*>(node->Data.Object);
        if (!row)
            continue;
        if (node->CheckState == Qt::Checked) {
            // The definition is taken from the installed plug-in, not from the row. If the plug-in
            // or the item can't be found, the ticked row is passed over.
            TBackupItemPluginItem* pluginItem = plugin ? plugin->FindItem(row->GetPluginItemDefinition()->ItemStr) : nullptr;
            if (!pluginItem)
                continue;
            if (pluginItem->GetPluginItemDefinition()->ItemType == biPlugin) {
                TBackupItem* added = AddPluginItem(FProfile, plugin, pluginItem);
                added->GetAdvancedPluginItemData()->Assign(row->GetAdvancedPluginItemData());
                added->CustomTitle = row->GetAdvancedPluginItemData()->CustomTitle;
            } else {
                AddPluginItemIfMissing(plugin, pluginItem);
            }
            continue;
        }
        const TZVBBSItemType kind = row->GetBIType();
        // Unticking a row has an effect for folder and registry items only; rows of other types
        // are left alone.
        if (kind != biFiles && kind != biRegistry)
            continue;
        TBackupItems* items = FProfile->GetBackupItems();
        for (int j = 0; j < items->Count(); ++j) {
            const TBackupItem* item = items->GetItem(j);
            // The item must be in the same group and subgroup and of the same type before the
            // custom path or key is compared.
            if (item->Group != FGroup || item->SubGroup != FSubGroup || item->GetBIType() != kind)
                continue;
            if ((kind == biFiles && item->FolderParams()->CustomPath == row->FolderParams()->CustomPath)
                || (kind == biRegistry && item->RegistryParams()->CustomKey == row->RegistryParams()->CustomKey)) {
                // Deleting moves the later items forward, so the loop ends here. One item at most
                // is removed for each row.
                items->Delete(j);
                break;
            }
        }
    }
    return true;
}

// ---- installing and removing plug-ins --------------------------------------------------------------

void TfrmBackupItem::btnGetPluginsClick()
{
    if (PluginsSiteURL.isEmpty())
        return;
    QUrl url(PluginsSiteURL);
    // Replaces whatever path the configured address has; its scheme and host are kept. The
    // application's display name goes along as a query value, or an empty one without application
    // info.
    url.setPath(QStringLiteral("/zevbackup/plugins.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("source"), GlobalAppInfo() ? GlobalAppInfo()->GetDisplayName() : QString());
    url.setQuery(query);
    OpenURL(url.toString());
}

// Installs a plug-in file in three stages: load it for a look and ask the user, copy it into the
// plug-in folder, then load the copy and add it to the collection and the tree. A failure or a
// "no" at any stage ends the method with a return.
void TfrmBackupItem::btnInstallPluginClick()
{
    const QString chosen = ZEVGetOpenFileName(this, ZEVTranslate("Install plug-in"), QString(),
                                              ZEVTranslate("Plugin Files (*.zbp)"));
    if (chosen.isEmpty())
        return;
    const QString source = zevb::platform::WindowsPath(chosen);
    QString info, check;
    {
        // This object serves the check and the question only and is gone at the end of the block,
        // before the file is copied. Its texts are kept in info and check.
        TBackupItemPlugin candidate;
        try {
            candidate.LoadFromFile(source);
        } catch (const std::exception&) {
            ShowMessageBox(ZEVTranslate("Cannot install plugin."), mtError);
            return;
        }
        info = candidate.GetInfoText();
        check = BackupItemPlugins().CheckPlugin(&candidate);
    }
    if (ShowMessageBox(ZEVTranslate("Install plugin?") + QStringLiteral("\r\n\r\n") + info, mtConfirmation,
                       mbYes | mbNo) != mrYes)
        return;
    if (!check.isEmpty()) {
        ShowMessageBox(ZEVTranslate("Cannot install plugin") + QStringLiteral("\r\n\r\n") + check, mtError);
        return;
    }
    // The file keeps its name in the plug-in folder, so a file of the same name there counts as
    // already installed and is overwritten only after a "yes".
    const QString target = BackupItemPlugins().PluginFolder() + QFileInfo(chosen).fileName();
    if (QFileInfo::exists(zevb::platform::NativePath(target))
        && ShowMessageBox(ZEVTranslate("Plugin already installed. Overwrite?"), mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    if (!CopyFileLong(source, target, false)) {
        ShowMessageBox(ZEVTranslate("Cannot install plugin."), mtError);
        return;
    }
    auto installed = std::make_unique<TBackupItemPlugin>();
    try {
        installed->LoadFromFile(target);
    } catch (const std::exception&) {
        ShowMessageBox(ZEVTranslate("Cannot install plugin."), mtError);
        return;
    }
    installed->FileName = target;
    // Taken before the move, since installed must not be used after it. The tree node and the
    // closing message need the plug-in.
    TBackupItemPlugin* plugin = installed.get();
    BackupItemPlugins().Add(std::move(installed));
    TZEVNodeModel* model = ui->tvItemWizard->Model();
    // FillItemWizard removes the category when it has no plug-ins, so the first one installed has
    // to bring it back, with the same order value of 2.
    if (!FPluginsNode && FProfile && (FProfile->BackupSetType == bsBackup || FProfile->BackupSetType == bsCleanup)) {
        TZEVBNodeData data;
        data.Kind = nkCategory;
        data.Caption = ZEVTranslate("Plugins");
        data.ImageIndex = 2;
        data.GroupOrder = 2;
        FPluginsNode = model->AddChild(nullptr, std::move(data));
    }
    // Null when the plug-in does not support this profile's type. It is installed all the same,
    // but no node is selected.
    if (TZEVTreeNode* node = FPluginsNode ? AddPluginNode(plugin, FPluginsNode) : nullptr) {
        ui->tvItemWizard->expand(model->IndexOf(FPluginsNode));
        FitKindTreeColumns();
        // Moving the focus would trigger the handler through currentChanged. It is muted here and
        // called once by hand, after the focus is final.
        FFilling = true;
        ui->tvItemWizard->SetFocusedNode(node);
        FFilling = false;
        tvItemWizardClick();
    }
    ShowMessageBox(ZEVTranslate("Plugin '") + plugin->Title + ZEVTranslate("' has been installed."), mtInformation);
}

void TfrmBackupItem::menuDeletePluginClick()
{
    // Deletes the file of the focused plug-in, then its node, then the plug-in object, and moves
    // on to a neighbouring node.
    TZEVTreeNode* node = ui->tvItemWizard->FocusedNode();
    if (!node || (node->Data.Kind != nkPluginGroup && node->Data.Kind != nkPluginAdvanced))
        return;
    auto* plugin = qobject_cast<TBackupItemPlugin*>(node->Data.Object);
    if (!plugin)
        return;
    if (ShowMessageBox(ZEVTranslate("Are you sure you want to delete this plugin?") + QStringLiteral("\r\n\r\n")
                           + plugin->GetInfoText(),
                       mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // Shipped plug-ins stay: only the user's own files are deleted.
    if (!BackupItemPlugins().IsUserPlugin(plugin) || !DeletePrivateFile(plugin->FileName, 0, shredNone)) {
        ShowMessageBox(ZEVTranslate("Cannot delete plugin."), mtError);
        return;
    }
    StopPreview();
    // Copied because the closing message comes after the plug-in has been removed from the
    // collection.
    const QString title = plugin->Title;
    TZEVNodeModel* model = ui->tvItemWizard->Model();
    TZEVTreeNode* parent = node->Parent();
    const int row = node->Row();
    const int count = parent ? parent->ChildCount() : model->TopLevelCount();
    // With three siblings, deleting row 1 selects row 1 again, and deleting row 2 selects row 1.
    // Deleting a sole child gives -1, and so no node.
    const int nextRow = row + 1 < count ? row : row - 1; // the next sibling moves into this row
    FFilling = true;
    // The node goes before the plug-in, so the tree never holds a pointer to a removed one.
    model->DeleteNode(node);
    BackupItemPlugins().Remove(plugin);
    TZEVTreeNode* next = nextRow < 0 ? nullptr : parent ? parent->Child(nextRow) : model->TopLevel(nextRow);
    ui->tvItemWizard->SetFocusedNode(next);
    FFilling = false;
    // tvItemWizardClick does this too, but it returns early when no node is left. The item and the
    // page of the deleted plug-in would then remain.
    DeleteNewItem();
    ReleasePluginInstance();
    tvItemWizardClick();
    ShowMessageBox(ZEVTranslate("Plugin '") + title + ZEVTranslate("' has been deleted."), mtInformation);
}

// ---- runners ---------------------------------------------------------------------------------------

namespace {

QWidget* ItemEditorOwner()
{
    // Prefers an open modal dialog as owner, so that the editor opens on top of it and not behind
    // it.
    QWidget* active = QApplication::activeModalWidget();
    return active ? active : MainWindow();
}

} // namespace

// Registers the item editor with the dialog runners, so that other code can open it without
// knowing this class. Each call makes a new dialog, which keeps no state from the one before, and
// returns its modal result. Calling this again just sets the same three entries anew.
void InstallItemEditor()
{
    DialogRunners().BackupItemAdd = [](TBackupSet* profile, int kind, int fileType) {
        TfrmBackupItem editor(ItemEditorOwner());
        return editor.ExecuteAdd(profile, kind, fileType);
    };
    DialogRunners().BackupItemEdit = [](TBackupSet* profile, TBackupItem* item) {
        TfrmBackupItem editor(ItemEditorOwner());
        return editor.ExecuteEdit(profile, item);
    };
    DialogRunners().BackupItemEditGroup = [](TBackupSet* profile, const QString& group, const QString& subGroup) {
        TfrmBackupItem editor(ItemEditorOwner());
        return editor.ExecuteEditGroup(profile, group, subGroup);
    };
}
