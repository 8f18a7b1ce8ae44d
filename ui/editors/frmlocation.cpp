/*
 * Asks for a profile's name and folder, then creates a new profile, duplicates one or renames one.
 * The Execute methods set FMove, FSource and FType, which steer everything after them, and hand
 * over to Run, which fills the profile tree and shows the dialog. Selecting a node sets the
 * folder, and for a profile also the name. OK checks the name and calls CreateProfile or
 * MoveProfile; the dialog closes only when that succeeds. Both keep the files on disk consistent
 * by undoing their earlier steps on failure, before the lists and views are told of the change.
 */
#include "frmlocation.h"
#include "ui_frmlocation.h"

#include "backupsetsmanager.h"
#include "dialogrunners.h"
#include "editorrunners.h"
#include "framebackupsets.h"
#include "mainhooks.h"
#include "profileviews.h"
#include "zevbdatamodule.h"
#include "zevbeventhandler.h"
#include "zevbglobals.h"
#include "zevbnodedata.h"
#include "zevimagelist.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "platform/fileops.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMainWindow>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pf = zevb::platform;

namespace {

// rename without replacing (the platform's way on every disk), from and to in the suite's form.
bool RenameNoReplace(const QString& from, const QString& to)
{
    const QByteArray a = pf::NativePathBytes(from), b = pf::NativePathBytes(to);
    if (a.isEmpty() || b.isEmpty()) {
        // The caller builds its message from errno, so a path that has no native form must set one
        // too.
        errno = ENOENT;
        return false;
    }
    return pf::MoveNoReplace(a, b);
}

// QFileInfo::exists follows links and is false for a link whose target is gone. Such a link still
// occupies the name, so it counts as existing here.
bool Exists(const QString& windowsPath)
{
    const QFileInfo info(pf::NativePath(windowsPath));
    return info.exists() || info.isSymLink();
}

} // namespace

// The lists are paired by index, so to needs an entry for every entry of from. Missing sources are
// skipped without an error. For example, if file 0 moves, file 1 is missing and file 2 fails,
// moved holds only 0, and that file is renamed back before false is returned.
bool MoveFilesAllOrNothing(const QStringList& from, const QStringList& to, QString* reason)
{
    QList<int> moved;
    for (int i = 0; i < from.size(); ++i) {
        if (!Exists(from.at(i)))
            continue;
        if (!RenameNoReplace(from.at(i), to.at(i))) {
            // The reason is taken before the undo below, whose own renames can overwrite errno.
            if (reason)
                *reason = QString::fromLocal8Bit(strerror(errno)) + QStringLiteral(": ") + from.at(i);
            for (int j = int(moved.size()) - 1; j >= 0; --j)
                RenameNoReplace(to.at(moved.at(j)), from.at(moved.at(j)));
            return false;
        }
        moved << i;
    }
    return true;
}

TfrmLocation::TfrmLocation(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TfrmLocation>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setObjectName(QStringLiteral("frmLocation"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QPalette header = ui->pnlHeader->palette();
    header.setColor(QPalette::Window, Qt::white);
    header.setColor(QPalette::WindowText, Qt::black);
    ui->pnlHeader->setPalette(header);
    QFont bold = ui->lblHeader->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    ui->lblHeader->setFont(bold);
    ui->tvProfiles->SetHeaderColumns({{ZEVTranslate("Title"), {}}});
    ui->tvProfiles->setHeaderHidden(true);
    ui->tvProfiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Has no parent and stays hidden: it only runs the profile list inside this dialog's tree. The
    // destructor therefore has to delete it.
    FFrame = new TframeBackupSets(nullptr);
    FFrame->setVisible(false);
    connect(ui->btnOk, &QPushButton::clicked, this, &TfrmLocation::btnOkClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The rest of the dialog works with these fields rather than the globals, and copes with each
    // of them being null.
    WorkSettings = zevbmain::WorkSettings;
    ProgramSettings = zevbmain::ProgramSettings;
    ProfileList = zevbmain::BackupSetsManager;
    OpenProfiles = zevbmain::BackupSetManager;
}

TfrmLocation::~TfrmLocation()
{
    // Done runs while the tree still exists, since the dialog's child widgets are destroyed only
    // after this body.
    FFrame->Done();
    delete FFrame;
}

int TfrmLocation::ExecuteNew(TZEVBackupSetType type, bool singleSource, const QString& startFolder)
{
    FMove = false;
    FSource = nullptr;
    FType = type;
    FSingleSource = singleSource;
    FFolder = startFolder;
    return Run();
}

// A null source is accepted and then acts like a new profile of type bsBackup.
int TfrmLocation::ExecuteSaveAs(TBackupSet* source, const QString& startFolder)
{
    FMove = false;
    FSource = source;
    FType = source ? source->BackupSetType : bsBackup;
    FFolder = startFolder;
    return Run();
}

int TfrmLocation::ExecuteMove(TBackupSet* profile, const QString& startFolder)
{
    // Run and MoveProfile use FSource without a check once FMove is set, so a null profile has to
    // be stopped here.
    if (!profile)
        return mrCancel;
    FMove = true;
    FSource = profile;
    FType = profile->BackupSetType;
    FFolder = startFolder;
    return Run();
}

void TfrmLocation::ApplyHeader()
{
    const QString title = FMove ? ZEVTranslate("Rename profile") : ZEVTranslate("New profile");
    setWindowTitle(title);
    ui->lblHeader->setText(title);
    // Stays -1 for types without a picture, and the header image is then left alone.
    int image = -1;
    switch (FType) {
    case bsBackup: image = 10; break;
    case bsSync: image = 22; break;
    case bsCleanup: image = 23; break;
    case bsEncrypt: image = 24; break;
    default: break;
    }
    TZEVBDataModule* dm = TZEVBDataModule::Instance();
    if (dm && dm->ImageListBig() && image >= 0 && image < dm->ImageListBig()->Count())
        ui->imgHeader->setPixmap(dm->ImageListBig()->Pixmap(image));
}

int TfrmLocation::Run()
{
    ApplyHeader();
    ui->edtName->setText(FSource ? FSource->GetName() : QString());
    if (FFolder.isEmpty() && WorkSettings)
        FFolder = WorkSettings->optProfilesPath;
    FFrame->Manager = ProfileList;
    FFrame->ProfilesFolder = WorkSettings ? WorkSettings->optProfilesPath : QString();
    FFrame->Init(ui->tvProfiles);
    connect(ui->tvProfiles->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TfrmLocation::TreeNodeChanged);
    FFrame->Rebuild(false, true, false);
    TZEVNodeModel* model = ui->tvProfiles->Model();
    // A rename starts on the profile's own node. A new profile or a duplicate, or a profile not
    // found in the tree, starts on the first node.
    TZEVTreeNode* focus = FMove ? FindNodeByPath(model, FSource->FileName, nkProfile) : nullptr;
    if (!focus)
        focus = model->FirstNode();
    if (focus) {
        ui->tvProfiles->setCurrentIndex(model->IndexOf(focus));
        TreeNodeChanged(); // also when it was current already
    }
    if (ui->edtName->text().isEmpty() && !focus)
        ui->tvProfiles->setFocus();
    else
        ui->edtName->setFocus();
    return exec() == Accepted ? mrOk : mrCancel;
}

// For a profile the folder is its path up to and including the last backslash:
// "C:\Profiles\Home.xml" has it at index 11, so the first 12 characters, "C:\Profiles\", are kept.
// Nodes of other kinds change neither the name nor the folder.
void TfrmLocation::TreeNodeChanged()
{
    TZEVTreeNode* node = ui->tvProfiles->Model()->NodeFromIndex(ui->tvProfiles->currentIndex());
    if (!node)
        return;
    if (node->Data.Kind == nkProfilesRoot) {
        FFolder = node->Data.KeyPath;
    } else if (node->Data.Kind == nkProfile) {
        ui->edtName->setText(node->Data.Caption);
        FFolder = node->Data.KeyPath.left(node->Data.KeyPath.lastIndexOf(QLatin1Char('\\')) + 1);
    }
}

void TfrmLocation::btnOkClick()
{
    const QString name = ui->edtName->text();
    if (name.isEmpty()) {
        ShowMessageBox(ZEVTranslate("Please enter file name."), mtWarning);
        return;
    }
    if (!IsValidFileName(name + QStringLiteral(".xml"))) {
        ShowMessageBox(ZEVTranslate("Invalid file name."), mtError);
        return;
    }
    // A rename with the name and folder unchanged also ends here, because the profile's own file
    // is found.
    if (Exists(IncludeTrailingBackslash(FFolder) + name + QStringLiteral(".xml"))) {
        ShowMessageBox(ZEVTranslate("Profile already exists, choose another name."), mtWarning);
        return;
    }
    // On false the dialog stays open, so the user can change the name or folder and try again.
    if (FMove ? MoveProfile() : CreateProfile())
        accept();
}

void TfrmLocation::ShowInUse(TBackupSet* profile, const QString& text)
{
    if (OpenProfiles)
        OpenProfiles->ShowProfileInUse(profile, text);
    else
        ShowMessageBox(text + QStringLiteral("\r\n") + ZEVTranslate("The profile is in use."), mtWarning);
}

// Copies the source or template file to the target, loads it, resets what must not carry over,
// saves it and then registers the profile. Up to and including the save, a failure after the first
// copy goes through fail, which removes the files made so far.
bool TfrmLocation::CreateProfile()
{
    TBackupSetManager* controller = OpenProfiles;
    if (FSource && FSource->IsBusy()) {
        ShowInUse(FSource, ZEVTranslate("Cannot copy profile."));
        return false;
    }
    // Without a source the default profile serves as the template. If there is none, nothing is
    // copied and the profile starts from a newly constructed object.
    const QString source = FSource ? FSource->FileName
                                   : (ProgramSettings ? ProgramSettings->DefaultProfileFileName : QString());
    const QString target = IncludeTrailingBackslash(FFolder) + ui->edtName->text() + QStringLiteral(".xml");
    const QString targetData = ChangeFileExt(target, QStringLiteral(".prd"));
    QStringList made; // what to remove when a later step fails
    auto fail = [&] {
        for (const QString& file : made)
            pf::RemovePrivateFile(pf::NativePath(file));
        ShowMessageBox(ZEVTranslate("Cannot create profile."), mtError);
        return false;
    };
    // A data file left under the name would give the new profile its items: refused.
    if (Exists(targetData))
        return fail();
    if (!source.isEmpty() && FileExistsLong(source)) {
        if (!CopyFileLong(source, target, true))
            return fail();
        made << target;
    }
    if (FSource && FileExistsLong(FSource->DataFileName)) {
        // The items and the archive list go with the duplicate.
        if (!CopyFileLong(FSource->DataFileName, targetData, true))
            return fail();
        made << targetData;
    }
    auto* profile = new TBackupSet(target, TBackupSet::cmLoad);
    // A failed load counts only when the file exists; without a template there is nothing to load
    // yet.
    if (FileExistsLong(target) && !profile->LoadProfileData(0)) {
        delete profile;
        return fail();
    }
    // The copied file carries the ID of its source, so the new profile needs one of its own.
    profile->ProfileID = profile->NewProfileID();
    profile->BackupSetType = FType;
    if (!FSource && FType == bsBackup)
        profile->SingleSourceBackup = FSingleSource;
    if (!FSource)
        profile->GetBackupItems()->Clear(); // the template's items stay with the template
    // Done for new profiles and duplicates alike: the backup file name, archive entries, last run
    // time and schedules of the copied file are dropped before the save.
    profile->BackupFileName.clear();
    profile->GetArchiveItems()->Clear();
    profile->LastRunDateTime = 0;
    profile->GetSchedules()->Clear();
    if (!profile->SaveProfile()) {
        delete profile;
        // A failed save can leave either file behind even if neither was copied, so both are
        // listed for removal. Both names were found free beforehand, so this does not aim at files
        // that were there earlier.
        if (!made.contains(target))
            made << target;
        if (!made.contains(targetData))
            made << targetData;
        return fail();
    }
    TBackupSetsManager* list = ProfileList;
    if (list) {
        // The profile joins the list and the view first, because the main window is then asked to
        // open it by its file name.
        list->AddProfile(profile);
        if (TframeBackupSets* view = MainProfilesView()) {
            view->AddProfile(profile);
            view->Sort();
        }
        // Focused and opened in the main window's tree; without one, opened directly.
        if (!MainHooks().OpenProfileNode(profile->FileName) && controller)
            controller->OpenProfile(profile);
    }
    MainHooks().SendProfileAdded(profile);
    FCreated = profile;
    // Without a list nothing keeps the object, so it is deleted, but only after the message above
    // has used it. With a list, FCreated goes on pointing to the listed profile.
    if (!list) {
        FCreated = nullptr;
        delete profile;
    }
    return true;
}

bool TfrmLocation::MoveProfile()
{
    TBackupSet* profile = FSource;
    TBackupSetManager* controller = OpenProfiles;
    profile->CheckInUse();
    if (profile->IsBusy()) {
        ShowInUse(profile, ZEVTranslate("Cannot move profile."));
        return false;
    }
    const QString target = IncludeTrailingBackslash(FFolder) + ui->edtName->text() + QStringLiteral(".xml");
    // Both lists must keep the same order, as the files are paired by position. A target
    // "D:\P\New.xml" gives New.mcd, New.prd and New.lck beside it. Those the profile does not have
    // yet are skipped by the move.
    const QStringList from = {profile->FileName, profile->MainCatalog().FileName, profile->DataFileName,
                              profile->LockFileName()};
    const QStringList to = {target, ChangeFileExt(target, QStringLiteral(".mcd")),
                            ChangeFileExt(target, QStringLiteral(".prd")),
                            ChangeFileExt(target, QStringLiteral(".lck"))};
    QString reason;
    if (!MoveFilesAllOrNothing(from, to, &reason)) {
        ShowMessageBox(ZEVTranslate("Cannot move profile.") + QStringLiteral("\r\n") + reason, mtError);
        return false;
    }
    // Key and open state are read before SetFileName, so the message at the end can still name the
    // profile by its key from before the move.
    const QByteArray oldKey = profile->ProfileKey;
    const bool wasOpen = controller && controller->OpenProfileObject() == profile;
    profile->SetFileName(target);
    if (TframeBackupSets* view = MainProfilesView()) {
        // The nodes hold their own caption and path, and TreeNodeChanged reads such values, so
        // each node of the profile is updated as well as the profile itself.
        for (TZEVTreeNode* node : view->ProfileNodes(profile)) {
            node->Data.Caption = profile->GetName();
            node->Data.KeyPath = profile->FileName;
        }
        view->RepaintProfileNodes(profile);
    }
    MainHooks().RepaintProfileNodes(profile);
    // Opened again so that the controller works with the new file name; wasOpen also implies that
    // controller is not null.
    if (wasOpen)
        controller->OpenProfile(profile);
    MainHooks().SendProfileMoved(oldKey, profile->FileName);
    return true;
}

// Registers the dialog with the shared runners, through which other code opens it. Each call
// builds its own dialog, so no folder or source carries over from one call to the next. New
// profiles started this way have SingleSourceBackup set to false if they are of type bsBackup.
void InstallLocationDialog()
{
    DialogRunners().ProfileLocation = [](TBackupSet* profile, bool move, const QString& folder) {
        TfrmLocation dialog(EditorOwner());
        return move ? dialog.ExecuteMove(profile, folder) : dialog.ExecuteSaveAs(profile, folder);
    };
    DialogRunners().NewProfileLocation = [](const QString& folder, int type) {
        TfrmLocation dialog(EditorOwner());
        return dialog.ExecuteNew(TZEVBackupSetType(type), false, folder);
    };
}
