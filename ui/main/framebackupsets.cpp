#include "framebackupsets.h"
#include "mainlayout.h"
#include "ui_framebackupsets.h"

#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "mainhooks.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevbglobals.h"
#include "zevmenutidy.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbjobowner.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/dostime.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/backupset.h"
#include "profile/zevbprofilegroups.h"
#include "profile/zevscheduleparams.h"
#include "zevplaintext.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTimer>

namespace pf = zevb::platform;
using namespace zvbdefs;

namespace {
const QByteArray kAllProfilesID = QByteArrayLiteral("_ALLPROFILES");
const QColor kPercentColour(83, 139, 198);

TBackupSet* NodeProfile(const TZEVTreeNode* node)
{
    return node && node->Data.Kind == nkProfile ? qobject_cast<TBackupSet*>(node->Data.Object) : nullptr;
}

bool ProfileReady(const TBackupSet* profile)
{
    return profile && !profile->JobActive && !profile->DisableProfile;
}

QString CannotEditText(const QString& reason)
{
    return ZEVTranslate("Cannot edit backup set.") + QStringLiteral("\r\n") + reason;
}

// Paints the percent bar of a running profile's Status cell over the shared cell look.
class TBackupSetsDelegate : public TZEVTreeDelegate {
public:
    TBackupSetsDelegate(TZEVVirtualTree* tree) : TZEVTreeDelegate(tree) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TZEVTreeDelegate::paint(painter, option, index);
        if (index.column() != 1)
            return;
        const auto* node =
            reinterpret_cast<const TZEVTreeNode*>(index.data(TZEVNodeModel::NodePointerRole).value<quintptr>());
        const TBackupSet* profile = NodeProfile(node);
        if (!profile || !profile->JobActive)
            return;
        const QRect cell = option.rect;
        const int percent = int(std::clamp<int64_t>(node->Data.Size, 0, 100));
        painter->save();
        painter->setPen(kPercentColour);
        painter->drawRect(cell.adjusted(1, 1, -2, -2));
        const int right = cell.left() + (cell.width() - 3) * percent / 100;
        const QRect bar(QPoint(cell.left() + 3, cell.top() + 3), QPoint(right, cell.bottom() - 3));
        if (bar.width() > 0)
            painter->fillRect(bar, kPercentColour);
        painter->setPen(ZEVBTheme().RunningText);
        painter->drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
};
} // namespace

TframeBackupSets::TframeBackupSets(QWidget* parent) : QWidget(parent), ui(new Ui::TframeBackupSets)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frameBackupSets"));
}

TframeBackupSets::~TframeBackupSets()
{
    // A host's tree outlives the frame: it keeps no handler of ours.
    if (FTree && !OwnTree() && FTree->Model()) {
        FTree->Model()->OnGetText = nullptr;
        FTree->Model()->OnCompareNodes = nullptr;
        disconnect(FTree, nullptr, this, nullptr);
    }
}

// ---- sources ----------------------------------------------------------------------------------

TBackupSetsManager* TframeBackupSets::ProfileList() const
{
    return Manager ? Manager : GlobalBackupSetsManager();
}

TZEVBProfileGroups* TframeBackupSets::ProfileGroups() const
{
    return Groups ? Groups : zevbmain::ProfileGroups;
}

TBackupSetManager* TframeBackupSets::OpenController() const
{
    return Controller ? Controller : zevbmain::BackupSetManager;
}

QString TframeBackupSets::ProfilesPath() const
{
    if (!ProfilesFolder.isEmpty())
        return ProfilesFolder;
    return zevbmain::WorkSettings ? zevbmain::WorkSettings->optProfilesPath : QString();
}

QList<TBackupSet*> TframeBackupSets::LoadedProfiles() const
{
    TBackupSetsManager* list = ProfileList();
    return list ? list->Profiles() : QList<TBackupSet*>();
}

bool TframeBackupSets::OwnTree() const
{
    return FTree && FTree == ui->tvBackupSetsLocal;
}

// ---- set-up -----------------------------------------------------------------------------------

void TframeBackupSets::Init(TZEVVirtualTree* tree)
{
    FTree = tree ? tree : ui->tvBackupSetsLocal;
    ui->tvBackupSetsLocal->setVisible(OwnTree());
    TZEVNodeModel* model = FTree->Model();
    model->OnGetText = [this](const TZEVTreeNode* node, int column) { return CellText(node, column); };
    model->OnCompareNodes = [this](const TZEVTreeNode* a, const TZEVTreeNode* b, int column) {
        return CompareNodes(a, b, column);
    };
    if (TZEVBDataModule* dm = TZEVBDataModule::Instance())
        model->SetImages(dm->ImageListTreeViews(), dm->ImageListTreeViewsEx());
    FTree->setItemDelegate(new TBackupSetsDelegate(FTree));
    connect(FTree, &TZEVVirtualTree::OnNodeButtonClick, this,
            [this](TZEVVirtualTree*, TZEVTreeNode* node, int, int) { NodeButtonClicked(node); });
    if (!OwnTree())
        return;
    FTree->SetHeaderColumns(
        {{ZEVTranslate("Name"), {}}, {ZEVTranslate("Status"), ZEVTranslate("Run")}, {ZEVTranslate("Last Run"), {}},
         {ZEVTranslate("Next Run"), {}}, {ZEVTranslate("Source"), {}}, {ZEVTranslate("Target"), {}},
         {ZEVTranslate("Backup Type"), {}}, {ZEVTranslate("Method"), {}}, {ZEVTranslate("Scheduled"), {}}},
        {202, 70, 90, 90, 100, 150, 30, 10, 10});
    for (int column : {3, 4, 6, 7, 8})
        FTree->setColumnHidden(column, true);
    ElidePathColumnsInTheMiddle(FTree, {4, 5}); // a long Source or Target keeps its last folder
    FTree->setRootIsDecorated(true);
    CreatePopupMenu();
}

void TframeBackupSets::CreatePopupMenu()
{
    FPopup = new QMenu(this);
    FPopup->setObjectName(QStringLiteral("pmBackupSets"));
    auto add = [this](const char* name, const char* caption, void (TframeBackupSets::*slot)(),
                      const QKeySequence& shortcut = {}) {
        QAction* action = FPopup->addAction(ZEVTranslate(caption));
        action->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            // F8 is the window's "Run..." too: the tree takes the key itself (eventFilter), so
            // that no two actions share it; the menu only shows it.
            if (shortcut != QKeySequence(Qt::Key_F8))
                FTree->addAction(action);
            else
                action->setShortcutContext(Qt::WidgetShortcut);
        }
        if (slot)
            connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add("actBSNewGroup", "New Group...", &TframeBackupSets::NewGroup);
    FPopup->addSeparator();
    add("actBSOpen", "&Open", &TframeBackupSets::OpenFocused);
    add("actBSRun", "&Run...", &TframeBackupSets::RunFocused, QKeySequence(Qt::Key_F8));
    QAction* disable = add("actBSDisable", "Disable", nullptr);
    connect(disable, &QAction::triggered, this, [this] {
        TZEVTreeNode* node = FocusedNode();
        if (TBackupSet* profile = NodeProfile(node))
            SetProfileDisabled(profile, !profile->DisableProfile, true);
        else if (node && node->Data.Kind == nkProfileGroup)
            SetProfilesDisabled(node, false);
    });
    add("actBSDisableAll", "Disable All", nullptr);
    connect(MenuAction(QStringLiteral("actBSDisableAll")), &QAction::triggered, this, [this] {
        if (TZEVTreeNode* node = FocusedNode(); node && node->Data.Kind == nkProfileGroup)
            SetProfilesDisabled(node, true);
    });
    FPopup->addSeparator();
    QAction* search = add("actBSSearchArchives", "Search Archives...", nullptr);
    connect(search, &QAction::triggered, this, [this] {
        if (TBackupSet* profile = FocusedProfile(); profile && DialogRunners().SearchArchives)
            DialogRunners().SearchArchives(profile);
    });
    QAction* restore = add("actBSRestoreArchive", "Restore Archive...", nullptr);
    connect(restore, &QAction::triggered, this, [this] {
        if (TBackupSet* profile = FocusedProfile(); profile && DialogRunners().RestoreArchive)
            DialogRunners().RestoreArchive(profile);
    });
    FPopup->addSeparator();
    QAction* duplicate = add("actBSDuplicate", "Duplicate...", nullptr, QKeySequence(Qt::Key_F5));
    connect(duplicate, &QAction::triggered, this, [this] { Duplicate(false); });
    QAction* rename = add("actBSRename", "Rename...", nullptr, QKeySequence(Qt::Key_F6));
    connect(rename, &QAction::triggered, this, [this] { Duplicate(true); });
    add("actBSDelete", "&Delete...", &TframeBackupSets::DeleteFocused, QKeySequence(QKeySequence::Delete));
    FPopup->addSeparator();
    add("actBSProperties", "&Properties", &TframeBackupSets::EditFocusedProperties);

    AttachTreePopupMenu(FTree, FPopup, [this] { UpdatePopupMenu(); });
    // Shortcuts act only where the menu would offer them.
    connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdatePopupMenu(); });
    UpdatePopupMenu();
}

QAction* TframeBackupSets::MenuAction(const QString& objectName) const
{
    return FPopup ? FPopup->findChild<QAction*>(objectName) : nullptr;
}

void TframeBackupSets::UpdatePopupMenu()
{
    if (!FPopup)
        return;
    for (QAction* action : FPopup->actions())
        action->setVisible(false);
    TZEVTreeNode* node = FocusedNode();
    auto show = [this](const char* name, bool enabled = true) {
        if (QAction* action = MenuAction(QLatin1String(name))) {
            action->setVisible(true);
            action->setEnabled(enabled);
        }
    };
    const TZEVBDialogRunners& runners = DialogRunners();
    const int kind = node ? node->Data.Kind : -1;
    if (kind == nkProfilesRoot || kind == nkAllProfiles || kind == nkProfileGroup) {
        show("actBSNewGroup", bool(runners.ProfileGroup));
        if (kind == nkProfileGroup) {
            show("actBSDisable");
            MenuAction(QStringLiteral("actBSDisable"))->setText(ZEVTranslate("Enable All"));
            show("actBSDisableAll");
            show("actBSDelete");
        }
        show("actBSProperties", kind == nkProfileGroup ? bool(runners.ProfileGroup) : bool(runners.ShowProperties));
    } else if (TBackupSet* profile = NodeProfile(node)) {
        show("actBSOpen");
        show("actBSRun", !profile->DisableProfile);
        show("actBSDisable");
        MenuAction(QStringLiteral("actBSDisable"))
            ->setText(profile->DisableProfile ? ZEVTranslate("Enable") : ZEVTranslate("Disable"));
        // Like the toolbar's "Search" and "Restore": the open, idle profile with archives.
        TBackupSetManager* controller = OpenController();
        const bool open = controller && controller->OpenProfileObject() == profile && !profile->IsBusy();
        const bool hasArchives = profile->DataLoaded ? profile->GetArchiveItems()->Count() > 0
                                                     : profile->Cached_ArchivesCount > 0;
        const auto states =
            TBackupSetManager::ToolbarStates(open, hasArchives, profile->SingleSourceBackup, profile->BackupSetType);
        show("actBSSearchArchives", states[size_t(cmdSearchArchives)] && bool(runners.SearchArchives));
        show("actBSRestoreArchive", states[size_t(cmdBSRestore)] && bool(runners.RestoreArchive));
        show("actBSDuplicate", bool(runners.ProfileLocation));
        show("actBSRename", bool(runners.ProfileLocation));
        show("actBSDelete");
        show("actBSProperties", bool(runners.ProfileProperties));
    }
    TidyMenuSeparators(FPopup);
}

void TframeBackupSets::HookMainWindowEvents()
{
    connect(FTree, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (std::exchange(FRunClicked, false))
            return;
        if (index.isValid())
            OpenFocused();
    });
    connect(FTree, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            DoubleClicked();
    });
    FTree->installEventFilter(this);
}

bool TframeBackupSets::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FTree && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // F8 on a profile row runs that row's profile, before the window's shortcut sees it.
        if (key->key() == Qt::Key_F8 && key->modifiers() == Qt::NoModifier && FocusedProfile()) {
            if (event->type() == QEvent::ShortcutOverride)
                key->accept();
            else
                RunFocused();
            return true;
        }
        if (event->type() == QEvent::KeyPress && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier) {
            OpenFocused();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- building ---------------------------------------------------------------------------------

void TframeBackupSets::Rebuild(bool withGroups, bool withProfiles, bool checkBoxes, TZEVBProfileGroup* hostGroup)
{
    if (!FTree)
        Init();
    FWithGroups = withGroups;
    FWithProfiles = withProfiles;
    FCheckBoxes = checkBoxes;
    FToExpand.clear();
    TZEVNodeModel* model = FTree->Model();
    model->BeginUpdate();
    model->Clear();
    TZEVTreeNode* root = nullptr;
    if (withProfiles) {
        TZEVBNodeData data;
        data.Kind = nkProfilesRoot;
        data.Caption = ZEVTranslate("Profiles");
        data.ImageIndex = zevbimages::tvProfilesRoot;
        data.KeyPath = ProfilesPath();
        root = model->AddChild(nullptr, std::move(data));
    }
    TZEVBProfileGroups* groups = withGroups ? ProfileGroups() : nullptr;
    const int groupCount = groups ? groups->Count() : 0;
    for (int i = 0; i < groupCount; ++i)
        AddGroupNode(nullptr, groups->GetItem(i), checkBoxes, withProfiles, hostGroup);
    if (withProfiles) {
        if (groupCount > 0) {
            TZEVBNodeData data;
            data.Kind = nkAllProfiles;
            data.Caption = ZEVTranslate("All Profiles");
            data.ID = kAllProfilesID;
            data.KeyPath = ProfilesPath();
            data.ImageIndex = zevbimages::tvCategoryClosed;
            data.GroupOrder = 2;
            AddGroupNode(model->AddChild(root, std::move(data)), nullptr, checkBoxes, true, hostGroup);
        } else {
            for (TBackupSet* profile : LoadedProfiles())
                AddProfileNode(root, profile, hostGroup);
        }
    }
    Sort();
    model->EndUpdate();
    if (TZEVTreeNode* first = model->FirstNode())
        FTree->setExpanded(model->IndexOf(first), true);
    for (TZEVTreeNode* node : std::as_const(FToExpand))
        FTree->setExpanded(model->IndexOf(node), true);
    FToExpand.clear();
    UpdatePopupMenu();
}

TZEVTreeNode* TframeBackupSets::AddGroupNode(TZEVTreeNode* node, TZEVBProfileGroup* group, bool checkBoxes,
                                             bool withProfiles, TZEVBProfileGroup* hostGroup)
{
    if (!FTree)
        Init();
    TZEVNodeModel* model = FTree->Model();
    if (!node && group) {
        TZEVBNodeData data;
        data.Kind = nkProfileGroup;
        data.Caption = group ? group->Title : QString();
        data.KeyPath = group ? QString::fromLatin1(group->GroupID) : QString();
        data.ID = group ? group->GroupID : QByteArray();
        data.ImageIndex = zevbimages::tvFolderClosed;
        data.GroupOrder = 1;
        data.Object = group;
        TZEVTreeNode* first = model->FirstNode();
        TZEVTreeNode* parent = first && first->Data.Kind == nkProfilesRoot ? first : nullptr;
        node = model->AddChild(parent, std::move(data));
        node->CheckBox = checkBoxes;
        node->CheckState = Qt::Unchecked;
    } else if (node) {
        model->DeleteChildren(node);
    }
    if (withProfiles) {
        for (TBackupSet* profile : LoadedProfiles())
            if (!group || group->ContainsProfile(QString::fromLatin1(profile->ProfileID)))
                AddProfileNode(node, profile, hostGroup);
    }
    if (node && (!group || group->NodeExpanded)) {
        if (!FToExpand.contains(node))
            FToExpand.append(node);
    }
    return node;
}

TZEVTreeNode* TframeBackupSets::AddProfileNode(TZEVTreeNode* parent, TBackupSet* profile, TZEVBProfileGroup* hostGroup)
{
    if (!profile)
        return nullptr;
    TZEVBNodeData data;
    data.Kind = nkProfile;
    data.Caption = profile->GetName();
    data.KeyPath = profile->FileName;
    data.Object = profile;
    data.GroupOrder = 2;
    data.ImageIndex = ProfileImage(profile->BackupSetType);
    const bool known = profile->BackupSetType == bsBackup || profile->BackupSetType == bsSync ||
                       profile->BackupSetType == bsCleanup;
    data.ID = known ? profile->ProfileID : QByteArray();
    const QFileInfo file(pf::NativePath(profile->FileName));
    data.FileDate = file.exists() ? int32_t(pf::DateTimeToDos(file.lastModified(), true)) : -1;
    if (profile->CheckInUse()) {
        data.Flags |= nfRunningBackground;
        data.StateFlag = 0;
    } else {
        data.StateFlag = 1;
    }
    TZEVTreeNode* node = FTree->Model()->AddChild(parent, std::move(data));
    if (FCheckBoxes || hostGroup) {
        node->CheckBox = true;
        node->CheckState = hostGroup && hostGroup->ContainsProfile(QString::fromLatin1(profile->ProfileID))
                               ? Qt::Checked
                               : Qt::Unchecked;
    }
    UpdateNodeState(node);
    return node;
}

void TframeBackupSets::AddProfile(TBackupSet* profile)
{
    if (!profile || !FTree)
        return;
    TZEVNodeModel* model = FTree->Model();
    if (TZEVBProfileGroups* groups = FWithGroups ? ProfileGroups() : nullptr) {
        for (int i = 0; i < groups->Count(); ++i) {
            TZEVBProfileGroup* group = groups->GetItem(i);
            if (!group->ContainsProfile(QString::fromLatin1(profile->ProfileID)))
                continue;
            if (TZEVTreeNode* node = FindNodeById(model, group->GroupID, nkProfileGroup))
                AddProfileNode(node, profile);
        }
    }
    TZEVTreeNode* all = FindNodeById(model, kAllProfilesID, nkAllProfiles);
    AddProfileNode(all ? all : model->FirstNode(), profile);
    Sort();
}

void TframeBackupSets::Sort()
{
    if (FTree)
        FTree->SortTree();
}

void TframeBackupSets::Done() {}

// ---- nodes ------------------------------------------------------------------------------------

void TframeBackupSets::UpdateNodeState(TZEVTreeNode* node)
{
    const TBackupSet* profile = NodeProfile(node);
    if (!profile)
        return;
    // The Run button only in the Status cell of a ready profile.
    node->ButtonColumn = ProfileReady(profile) ? 1 : -1;
    if (!profile->IsBusy() && !profile->JobActive) {
        node->Data.Flags &= ~nfRunningBackground;
        node->Data.StateFlag = 1;
    }
}

QList<TZEVTreeNode*> TframeBackupSets::ProfileNodes(const TBackupSet* profile) const
{
    QList<TZEVTreeNode*> nodes;
    if (!FTree || !profile)
        return nodes;
    const TZEVNodeModel* model = FTree->Model();
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        if (n->Data.Kind == nkProfile && n->Data.Object == profile)
            nodes.append(n);
    return nodes;
}

void TframeBackupSets::RepaintProfileNodes(TBackupSet* profile)
{
    for (TZEVTreeNode* node : ProfileNodes(profile)) {
        UpdateNodeState(node);
        FTree->Model()->InvalidateNode(node);
    }
    if (FocusedProfile() == profile)
        UpdatePopupMenu();
}

void TframeBackupSets::ShowProfileProgress(TBackupSet* profile, int percent)
{
    for (TZEVTreeNode* node : ProfileNodes(profile)) {
        node->Data.Size = percent;
        FTree->Model()->InvalidateNode(node);
    }
}

void TframeBackupSets::DeleteProfileNodes(TBackupSet* profile)
{
    const QList<TZEVTreeNode*> nodes = ProfileNodes(profile);
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it)
        FTree->Model()->DeleteNode(*it);
}

void TframeBackupSets::DropProfileNodes()
{
    if (!FTree)
        return;
    TZEVNodeModel* model = FTree->Model();
    QList<TZEVTreeNode*> nodes;
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        if (n->Data.Kind == nkProfile) {
            // The profiles may be freed already: no handler may reach them through the nodes.
            n->Data.Object = nullptr;
            nodes.append(n);
        }
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it)
        model->DeleteNode(*it);
}

QList<TBackupSet*> TframeBackupSets::CheckedProfiles() const
{
    QList<TBackupSet*> result;
    if (!FTree)
        return result;
    const TZEVNodeModel* model = FTree->Model();
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        if (TBackupSet* profile = NodeProfile(n); profile && n->CheckState == Qt::Checked && !result.contains(profile))
            result.append(profile);
    return result;
}

// ---- texts and order ----------------------------------------------------------------------------

int TframeBackupSets::ProfileImage(int backupSetType)
{
    switch (backupSetType) {
    case bsBackup: return zevbimages::tvProfileBackup;
    case bsSync: return zevbimages::tvProfileSync;
    case bsCleanup: return zevbimages::tvProfileCleanup;
    default: return zevbimages::tvMessageError;
    }
}

QString TframeBackupSets::StatusText(const TBackupSet* profile)
{
    if (profile->JobActive)
        return ZEVTranslate("Running");
    if (profile->DisableProfile)
        return ZEVTranslate("Disabled");
    return ZEVTranslate("Ready");
}

QString TframeBackupSets::LastRunText(const TBackupSet* profile)
{
    if (profile->LastRunDateTime == 0)
        return ZEVTranslate("Never");
    QString text = DateTimeText(pf::DosToDateTime(uint32_t(profile->LastRunDateTime)));
    if (profile->LastRunAge == 0)
        text += QStringLiteral(" (") + ZEVTranslate("Today") + QLatin1Char(')');
    else
        text += QStringLiteral(" (") + QString::number(profile->LastRunAge) + QLatin1Char(')');
    return text;
}

QString TframeBackupSets::NextRunText(const TBackupSet* profile)
{
    if (profile->NextRunTime == 0)
        return ZEVTranslate("Not Configured");
    return DateTimeText(pf::DosToDateTime(uint32_t(profile->NextRunTime)));
}

QString TframeBackupSets::ScheduledText(const TBackupSet* profile)
{
    const int count = profile->GetSchedules()->Count();
    if (count == 0)
        return ZEVTranslate("None");
    return ZEVTranslate("Yes") + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

QString TframeBackupSets::CellText(const TZEVTreeNode* node, int column) const
{
    if (!node)
        return QString();
    if (column == 0)
        return node->Data.Caption;
    const TBackupSet* profile = NodeProfile(node);
    if (!profile)
        return QString();
    switch (column) {
    case 1: return StatusText(profile);
    case 2: return LastRunText(profile);
    case 3: return NextRunText(profile);
    case 4: return pf::ShownText(profile->Cached_Sources);
    case 5: return pf::ShownText(profile->Cached_Targets);
    case 6: return profile->GetBackupTypeText();
    case 7: return profile->GetMethodText();
    case 8: return ScheduledText(profile);
    default: return QString();
    }
}

int TframeBackupSets::CompareNodes(const TZEVTreeNode* node1, const TZEVTreeNode* node2, int column) const
{
    int result = -2;
    TZEVBEventHandler::CompareNodes(FTree->Model(), node1, node2, column, result);
    if (result != -2)
        return result;
    switch (column) {
    case 0: case 1: case 4: case 5: case 6: case 7: case 8:
        return CellText(node1, column).compare(CellText(node2, column), Qt::CaseInsensitive);
    case 2:
    case 3: {
        const TBackupSet* p1 = NodeProfile(node1);
        const TBackupSet* p2 = NodeProfile(node2);
        if (!p1 || !p2)
            return 0;
        // Packed DOS date-times order as unsigned numbers; 0 (never, none) comes first.
        const uint32_t t1 = uint32_t(column == 2 ? p1->LastRunDateTime : p1->NextRunTime);
        const uint32_t t2 = uint32_t(column == 2 ? p2->LastRunDateTime : p2->NextRunTime);
        return t1 < t2 ? -1 : t1 > t2 ? 1 : 0;
    }
    default: return 0;
    }
}

// ---- disable and enable -----------------------------------------------------------------------

int TframeBackupSets::SetProfilesDisabled(TZEVTreeNode* groupNode, bool disable)
{
    if (!groupNode)
        return 0;
    QList<TBackupSet*> profiles;
    for (int i = 0; i < groupNode->ChildCount(); ++i)
        if (TBackupSet* profile = NodeProfile(groupNode->Child(i)); profile && profile->DisableProfile != disable)
            profiles.append(profile);
    int changed = 0;
    for (TBackupSet* profile : std::as_const(profiles))
        changed += SetProfileDisabled(profile, disable, false);
    return changed;
}

bool TframeBackupSets::SetProfileDisabled(TBackupSet* profile, bool disable, bool warnBusy)
{
    if (!profile)
        return false;
    auto busy = [&] {
        if (warnBusy)
            ShowMessageBox(CannotEditText(ZEVTranslate("The profile is in use.")), mtWarning);
        return false;
    };
    profile->CheckInUse();
    if (profile->IsBusy())
        return busy();
    // The file is changed through an object of its own, read under the lock, so that nothing a
    // job or the service wrote to the file since the list was loaded is written back over.
    TBackupSet file(profile->FileName);
    TZEVBProfileLock lock;
    if (!file.Lock(&lock))
        return busy();
    bool saved = file.LoadProfileData(0, nullptr, true);
    QString reason = file.LoadError();
    if (saved) {
        file.DisableProfile = disable;
        saved = file.SaveProfile(&lock);
        if (!saved)
            reason = file.LastSaveResult() == TBackupSet::TSaveResult::InUse
                         ? ZEVTranslate("The profile is in use.")
                         : ZEVTranslate("The profile file cannot be written.");
    }
    file.Unlock(&lock);
    profile->InUse = false;
    if (saved)
        profile->DisableProfile = disable;
    MainHooks().RepaintProfileNodes(profile);
    RepaintProfileNodes(profile);
    if (!saved)
        ShowMessageBox(CannotEditText(reason), mtWarning);
    return saved;
}

// ---- main window ------------------------------------------------------------------------------

TZEVTreeNode* TframeBackupSets::FocusedNode() const
{
    return FTree ? FTree->FocusedNode() : nullptr;
}

TBackupSet* TframeBackupSets::FocusedProfile() const
{
    return NodeProfile(FocusedNode());
}

void TframeBackupSets::FocusNode(TZEVTreeNode* node)
{
    if (!FTree || !node)
        return;
    const QModelIndex index = FTree->Model()->IndexOf(node);
    FTree->setCurrentIndex(index);
    FTree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FTree->scrollTo(index);
}

void TframeBackupSets::OpenFocused()
{
    TBackupSet* profile = FocusedProfile();
    if (!profile)
        return;
    TBackupSetManager* controller = OpenController();
    if (controller && controller->OpenProfileObject() != profile)
        controller->OpenProfile(profile);
    MainHooks().ShowMainContent();
    // The workspace shows the profile's items and archives instead of the home page.
    if (TZEVBMainLayout* layout = TZEVBMainLayout::Instance())
        layout->ShowProfileContent();
    RepaintProfileNodes(profile);
}

void TframeBackupSets::RunFocused()
{
    TBackupSet* profile = FocusedProfile();
    if (!profile || profile->DisableProfile)
        return;
    profile->RunBackupType = bkDefault;
    MainHooks().RunProfile(profile, true);
}

void TframeBackupSets::NodeButtonClicked(TZEVTreeNode* node)
{
    TBackupSet* profile = NodeProfile(node);
    if (!ProfileReady(profile))
        return;
    // As F8 on the row: the profile is the open one, then its job starts and its progress is
    // what stays shown; the tree's "clicked" that follows this release must not switch back.
    FocusNode(node);
    OpenFocused();
    if (!ProfileReady(profile))
        return;
    profile->RunBackupType = bkDefault;
    MainHooks().RunProfile(profile, true);
    FRunClicked = true;
    QTimer::singleShot(0, this, [this] { FRunClicked = false; });
}

void TframeBackupSets::DoubleClicked()
{
    TBackupSet* profile = FocusedProfile();
    if (!profile)
        return;
    TBackupSetsManager* list = ProfileList();
    if (profile->IsBusy() || profile->JobActive) {
        TBackupSetManager* controller = OpenController();
        TBackupSet* open = controller ? controller->OpenProfileObject() : nullptr;
        try {
            if (list && open)
                list->ShowJob(open->RunningJob);
        } catch (...) {
        }
        return;
    }
    if (list)
        list->EditProfile(profile, 0);
}

void TframeBackupSets::DeleteFocused()
{
    TZEVTreeNode* node = FocusedNode();
    if (!node || (node->Data.Kind != nkProfileGroup && node->Data.Kind != nkProfile))
        return;
    // The node to focus afterwards: the next on its level, else the one before it.
    TZEVTreeNode* parent = node->Parent();
    TZEVTreeNode* next = nullptr;
    if (parent && node->Row() + 1 < parent->ChildCount())
        next = parent->Child(node->Row() + 1);
    else if (!parent && node->Row() + 1 < FTree->Model()->TopLevelCount())
        next = FTree->Model()->TopLevel(node->Row() + 1);
    if (!next) {
        const QModelIndex above = FTree->indexAbove(FTree->Model()->IndexOf(node));
        next = FTree->Model()->NodeFromIndex(above);
    }
    TBackupSetsManager* list = ProfileList();
    bool deleted = false;
    if (node->Data.Kind == nkProfileGroup) {
        auto* group = qobject_cast<TZEVBProfileGroup*>(node->Data.Object);
        if (ShowMessageBox(ZEVTranslate("Are you sure you want to delete this group ?") + QStringLiteral("\r\n\r\n") +
                               node->Data.Caption,
                           mtConfirmation, mbYes | mbNo) != mrYes)
            return;
        if (list && list->DeleteGroup(group)) {
            FTree->Model()->DeleteNode(node);
            deleted = true;
        }
    } else {
        TBackupSet* profile = NodeProfile(node);
        if (ShowMessageBox(ZEVTranslate("Are you sure you want to delete this profile ?") + QStringLiteral("\r\n\r\n") +
                               node->Data.Caption,
                           mtConfirmation, mbYes | mbNo) != mrYes)
            return;
        // The list deletes the nodes through the hook; a frame outside the window does it here.
        const bool ownNodes = !ProfileNodes(profile).isEmpty();
        deleted = list && list->DeleteProfile(profile);
        if (deleted && ownNodes)
            DeleteProfileNodes(profile);
    }
    if (deleted && next) {
        FocusNode(next);
        if (NodeProfile(next))
            OpenFocused();
    }
}

void TframeBackupSets::EditFocusedProperties()
{
    TZEVTreeNode* node = FocusedNode();
    if (!node)
        return;
    const TZEVBDialogRunners& runners = DialogRunners();
    switch (node->Data.Kind) {
    case nkProfilesRoot:
    case nkAllProfiles:
        if (runners.ShowProperties) {
            TZEVBPropertiesRequest request;
            request.Title = node->Data.Caption;
            request.Lines.append({ZEVTranslate("Type:"), ZEVTranslate("Profiles")});
            runners.ShowProperties(request);
        }
        break;
    case nkProfileGroup: {
        auto* group = qobject_cast<TZEVBProfileGroup*>(node->Data.Object);
        if (!group || !runners.ProfileGroup || runners.ProfileGroup(group) != mrOk)
            break;
        node->Data.Caption = group->Title;
        FTree->Model()->InvalidateNode(node);
        AddGroupNode(node, group, false, true);
        for (TZEVTreeNode* expand : std::exchange(FToExpand, {}))
            FTree->setExpanded(FTree->Model()->IndexOf(expand), true);
        FTree->setExpanded(FTree->Model()->IndexOf(node), true);
        break;
    }
    case nkProfile:
        if (TBackupSetsManager* list = ProfileList())
            list->EditProfile(NodeProfile(node), 0);
        break;
    default: break;
    }
}

void TframeBackupSets::NewGroup()
{
    const TZEVBDialogRunners& runners = DialogRunners();
    TZEVBProfileGroup* group = nullptr;
    if (!runners.ProfileGroup || runners.ProfileGroup(group) != mrOk || !group)
        return;
    TZEVTreeNode* node = AddGroupNode(nullptr, group, false, FWithProfiles);
    if (!FindNodeById(FTree->Model(), kAllProfilesID, nkAllProfiles)) {
        // The first group: the profiles move below "All Profiles".
        Rebuild(FWithGroups, FWithProfiles, FCheckBoxes);
        node = FindNodeById(FTree->Model(), group->GroupID, nkProfileGroup);
    } else {
        Sort();
        for (TZEVTreeNode* expand : std::exchange(FToExpand, {}))
            FTree->setExpanded(FTree->Model()->IndexOf(expand), true);
    }
    FocusNode(node);
}

void TframeBackupSets::Duplicate(bool move)
{
    TZEVTreeNode* node = FocusedNode();
    TBackupSet* profile = NodeProfile(node);
    if (!profile || !DialogRunners().ProfileLocation)
        return;
    const QString path = node->Data.KeyPath;
    DialogRunners().ProfileLocation(profile, move, path.left(path.lastIndexOf(QLatin1Char('\\')) + 1));
}

// ---- start and shut-down ----------------------------------------------------------------------

void TframeBackupSets::StoreExpandedStates()
{
    if (!FTree)
        return;
    const TZEVNodeModel* model = FTree->Model();
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        if (n->Data.Kind == nkProfileGroup)
            if (auto* group = qobject_cast<TZEVBProfileGroup*>(n->Data.Object))
                group->NodeExpanded = FTree->isExpanded(model->IndexOf(n));
}

QByteArray TframeBackupSets::FocusedGroupID() const
{
    const TZEVTreeNode* node = FocusedNode();
    if (!node || node->Level() <= 1 || !node->Parent() || node->Parent()->Data.Kind != nkProfileGroup)
        return QByteArray();
    return node->Parent()->Data.ID;
}

bool TframeBackupSets::OpenLastProfile(const QByteArray& groupID, const QString& path)
{
    if (!FTree || path.isEmpty())
        return false;
    TZEVNodeModel* model = FTree->Model();
    TZEVTreeNode* start = groupID.isEmpty() ? FindNodeById(model, kAllProfilesID, nkAllProfiles)
                                            : FindNodeById(model, groupID, nkProfileGroup);
    TZEVTreeNode* found = nullptr;
    if (start) {
        for (int i = 0; i < start->ChildCount() && !found; ++i)
            if (start->Child(i)->Data.Kind == nkProfile && start->Child(i)->Data.KeyPath == path)
                found = start->Child(i);
    } else {
        found = FindNodeByPath(model, path, nkProfile);
    }
    if (!found)
        return false;
    FocusNode(found);
    OpenFocused();
    return true;
}

bool TframeBackupSets::OpenPathNode(const QString& path)
{
    if (!FTree || path.isEmpty())
        return false;
    TZEVTreeNode* found = FindNodeByPath(FTree->Model(), path, 0);
    if (!found)
        return false;
    FocusNode(found);
    OpenFocused();
    return true;
}
