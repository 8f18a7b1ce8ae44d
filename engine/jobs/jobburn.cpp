// A backup's archive written to a CD/DVD or into an ISO image file, on the owner's thread.
#include "jobs/backupthread.h"

#include "media/zevcdrw.h"
#include "foundation/zevbsettings.h"
#include "foundation/zevcommonfiles.h"
#include "jobs/unfinishedmark.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"
#include "profile/zevparams.h"
#include "profiles/archivelist.h"

#include <QCoreApplication>

namespace pf = zevb::platform;

namespace {

// The writer with the job's progress handler, the item progress reset and the burn list made.
TZEVCDRW& PrepareWriter(TBackupThread& job, const QString& status, QStringList& list)
{
    // Shared start of BurnArchive and CreateISOImage: the writer is the program's one instance, so
    // the handler, the item progress and the file list are set for this job before either of them
    // hands it work.
    job.SetStatusText(status);
    TZEVCDRW& writer = ProgramWriter();
    // Reports go on to BurnProgress with the kind narrowed to one byte and level 0, so the
    // writer's text lines are logged at level 0.
    writer.OnCDRWEvent = [&job](TZEVCDRW*, int kind, const QString& text, int percent) {
        job.BurnProgress(nullptr, uint8_t(kind), 0, text, percent);
    };
    // The writer reports percentages, which BurnProgress stores as steps done. A total of 100
    // makes a report of 40 read as 40 of 100.
    job.ItemStepsTotal = 100;
    job.ItemStepsDone = 0;
    job.SetCurrentItem(QString());
    job.UpdateProgress(false);
    job.RaisePhaseEvent();
    job.ListBurnFiles(list);
    return writer;
}

} // namespace

// Entries are built by plain joining, so TargetFolder has to end with a separator. Storage types
// other than the two handled here leave the list empty.
void TBackupThread::ListBurnFiles(QStringList& list)
{
    list.clear();
    if (Profile->ArchiveStorageType == storeCompress) {
        if (Profile->CompArchSubDir) {
            // The archive has a folder to itself, so the folder is listed whole and its files need
            // no sorting by name.
            list << TargetFolder;
            return;
        }
        // The files the run wrote for the archive, by their names: nothing else of its name.
        if (NewArchiveItem)
            for (const QString& name : ArchiveFilesIn(TargetFolder, *NewArchiveItem).Written)
                list << TargetFolder + name;
    } else if (Profile->ArchiveStorageType == storeFlat) {
        // A flat archive is a folder: TargetFolder "C:\out\" and ArchiveName "docs" give
        // "C:\out\docs\".
        list << TargetFolder + ArchiveName + QLatin1Char('\\');
    }
}

void TBackupThread::BurnProgress(QObject*, uint8_t kind, uint8_t level, const QString& text, int value)
{
    // Kind 0 uses the number and ignores the text, kind 1 uses the text and ignores the number.
    // Other kinds are dropped without a log line.
    switch (kind) {
    case 0:
        ItemStepsDone = value;
        UpdateProgress(false);
        break;
    case 1: LogLine(QStringLiteral("[CDRW] ") + text, level); break;
    default: break;
    }
}

void TBackupThread::BurnArchive()
{
    // 1
    if (GetJobResult() != 0)
        return;
    // 2
    QStringList list;
    TZEVCDRW& writer = PrepareWriter(*this, Translate("Burning archive"), list);
    const TZEVBCDRWParams* params = Profile->GetTargetCDRWParams();
    const QString failed = QStringLiteral("[CDRW] ") + Translate("Burn failed.");
    // 3
    for (;;) {
        // One pass of the loop is one try with one disc. The drives are listed and looked up again
        // each time, so no device pointer is carried over from the pass before.
        writer.GetDevices(nullptr);
        TZEVCDRWDeviceInfo* device = writer.FindDevice(QString::fromLatin1(params->DriveLetter));
        TZEVCDRWBurnOptions burn;
        burn.WriteSpeed = params->WriteSpeed;
        burn.ImportSessions = params->ImportSessions;
        burn.FinalizeDisc = params->FinalizeDisc;
        burn.EjectAfter = params->EjectAfter;
        TZEVCDRWEraseOptions erase;
        erase.EraseFull = params->EraseFull;
        erase.EraseSpeed = params->EraseSpeed;
        // The disc has to stay in the drive after erasing, because the burn follows at once.
        // Ejecting is left to the burn options.
        erase.EjectAfter = false;
        bool eraseDisc = params->EraseDisc;

        TZEVBInsertMedia media;
        // The profile's settings are only a proposal to the owner. A drive that was not found is
        // passed as an empty address, which the owner may fill in.
        media.Device = device ? device->Address : QString();
        media.WriteSpeed = burn.WriteSpeed;
        media.ImportSessions = burn.ImportSessions;
        media.FinalizeDisc = burn.FinalizeDisc;
        media.EjectAfter = burn.EjectAfter;
        media.Erase = eraseDisc;
        if (Owner && Owner->InsertMedia(media) == mrOwnerOk) {
            if (!media.Device.isEmpty())
                device = writer.FindDevice(media.Device);
            // The owner's answers replace the proposal for this pass only. After a name clash the
            // next pass starts from the profile's values again.
            burn.WriteSpeed = media.WriteSpeed;
            burn.ImportSessions = media.ImportSessions;
            burn.FinalizeDisc = media.FinalizeDisc;
            burn.EjectAfter = media.EjectAfter;
            eraseDisc = media.Erase;
        } else {
            // A missing owner or a refusal ends in the same branch as a drive that was not found:
            // the device is cleared even if the lookup succeeded.
            device = nullptr;
            if (!media.ErrorText.isEmpty())
                LogLine(QStringLiteral("[CDRW] ") + media.ErrorText, 2);
        }
        QCoreApplication::processEvents();
        if (!device) {
            LogLine(failed, 2);
            // Having no disc to write to cancels the job, while a burn that was started and went
            // wrong marks it failed.
            Cancel();
            return;
        }
        // Speed 0 stands for the fastest the device offers. It is resolved before erasing because
        // the erase takes over the same speed.
        if (burn.WriteSpeed == 0)
            burn.WriteSpeed = writer.GetFastestSpeedFlags(device);
        if (eraseDisc) {
            erase.EraseSpeed = burn.WriteSpeed;
            writer.EraseDisc(device, erase);
        }
        const int result = writer.BurnFiles(device, list, burn);
        if (result == 4)
            continue; // a name clashes with the disc's: another disc
        if (result != 0) {
            LogLine(failed, 2);
            MarkJobFailed();
        }
        return;
    }
}

void TBackupThread::CreateISOImage()
{
    // The image is named after the new archive, so without an archive item there is nothing to
    // create.
    if (GetJobResult() != 0 || !NewArchiveItem)
        return;
    QStringList list;
    TZEVCDRW& writer = PrepareWriter(*this, Translate("Creating ISO image"), list);
    const QString failed = Translate("ISO image creation failed.");
    // Into the folder the run holds, through its descriptor, whatever is put at its name meanwhile;
    // by the name only where no other account may put anything there.
    if (!HoldImageFolder()) {
        LogLine(failed + QStringLiteral(" (") + FolderFailure(errno) + QLatin1Char(')'), 2);
        MarkJobFailed();
        return;
    }
    const QString named = IncludeTrailingBackslash(Profile->TargetDirISOImage);
    // An empty path means the held folder cannot be addressed through its descriptor. The
    // profile's name is then used, provided the check below finds that no other account can write
    // on the way to it.
    const QString held = FImageFolder.Path();
    if (held.isEmpty() && pf::OthersMayWriteOnTheWay(FImageFolder.Fd())) {
        LogLine(failed + QStringLiteral(" (") + TUnfinishedMark::NoHeldPathsReason() + QLatin1Char(')'), 2);
        MarkJobFailed();
        return;
    }
    const QString folder = held.isEmpty() ? named : IncludeTrailingBackslash(pf::WindowsPath(held));
    const QString image = UniqueFileName(folder, NewArchiveItem->FileName, QStringLiteral("iso"));
    // The user is shown the profile's folder and not the descriptor path. With folder "X:\h\" of 5
    // characters and image "X:\h\a.iso", the part from position 5 is "a.iso", which is put behind
    // the profile's folder.
    SetCurrentItem(image.isEmpty() ? named : named + image.mid(folder.size()));
    // An empty name means no free file name was found, and the writer is then not called at all.
    if (image.isEmpty() || writer.CreateISOImage(image, list) != 0) {
        LogLine(failed, 2);
        MarkJobFailed();
    }
}

bool TBackupThread::HoldImageFolder()
{
    // A folder already held is kept, so a second call does not walk the path again and cannot end
    // up at another folder.
    return FImageFolder.IsHeld()
           || FImageFolder.Reach(pf::NativePath(ExcludeTrailingBackslash(Profile->TargetDirISOImage)), true);
}
