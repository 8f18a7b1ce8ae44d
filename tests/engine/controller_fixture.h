// What a controller test puts around the controller: the headless job owner, main window and
// message box, and a size preview run to its end.
#pragma once
#include "messagelog.h"
#include "profiles/backupsetmanager.h"

#include <QEventLoop>
#include <QTimer>

struct ControllerSurroundings {
    TZEVBHeadlessJobOwner Owner;
    TZEVBHeadlessMainWindow Window;
    MessageLog Shown;
    QStringList& Messages = Shown.Texts;
};

// Starts the size preview of the profile and serves its calls until it has ended (at most two
// minutes); false when it is still running.
inline bool RunSizePreview(TBackupSetManager& controller, TBackupSet* profile)
{
    QEventLoop loop;
    QObject::connect(&controller, &TBackupSetManager::PreviewFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    controller.StartSizePreview(profile);
    if (controller.PreviewRunning())
        loop.exec();
    return !controller.PreviewRunning();
}
