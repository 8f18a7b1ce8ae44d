// The main program's program-wide objects, in creation order. Stage 1 of the main window makes
// 1-12, stage 2 makes 13-19; the shut-down frees them in its own order (the service client
// first, the application log and identity last). nullptr outside their lifetime.
#pragma once
#include <QList>

class QObject;
class QWidget;
class TframeLog;
class TZEVApplicationInfo;
class TZEVApplog;
class TZEVBWorkSettings;
class TZVBSettings;
class TZEVBProfileGroups;
class TZEVCrypt;
class TZEVCDRW;
class TBackupItemPlugins;
class TZEVMsScheduler;
class TBackupSetsManager;
class TBackupSetManager;

namespace zevbmain {
extern QObject* DataModule;                 // 1, owned by the window
extern TframeLog* FrameLog;                 // 2, owned by the window
extern TZEVApplicationInfo* AppInfo;        // 3
extern TZEVApplog* AppLog;                  // 4
extern TZEVBWorkSettings* WorkSettings;     // 5
extern TZVBSettings* ProgramSettings;       // 6
extern TZEVBProfileGroups* ProfileGroups;   // 7
extern TZEVCrypt* Crypt;                    // 8, the program's cipher
extern TZEVCDRW* CDRW;                      // 9, the program's writer
extern TBackupItemPlugins* Plugins;         // 10
extern QObject* MessageBars;                // 12
extern QObject* Splash;                     // 13
extern QObject* BackupClient;               // 14
extern TZEVMsScheduler* MsScheduler;        // 15
extern TBackupSetsManager* BackupSetsManager; // 16
extern QObject* JobManager;                 // 17
extern TBackupSetManager* BackupSetManager; // 18
extern QObject* PasswordManager;            // 19
} // namespace zevbmain
