// Processes, shell, exit actions and system information. Programs are started with argument
// lists, never through a shell: a command line given as one text is split by the Windows rules.
#pragma once
#include "zvbdefs.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

// ---- processes ------------------------------------------------------------------------------
// Starts the command line (its first argument a program path, Windows- or POSIX-form, or a name
// found in PATH). It waits for the end when wait is set or output is given; with output the
// standard output and error are captured into it as lines, trailing empty lines removed. An
// abort flag ends the wait and kills the program. 0, or the Windows error when the program could
// not be started (995 when aborted).
int RunProcess(const QString& commandLine, bool wait, QStringList* output = nullptr,
               const std::atomic<bool>* abort = nullptr);
int RunCommand(const QString& commandLine, bool wait);
int RunCommandCapture(const QString& commandLine, QStringList* output, const std::atomic<bool>* abort = nullptr);
// Starts the command line in a process group of its own; with wait waits up to timeoutMs (0 =
// without limit). False when it cannot start; true otherwise, ended in time or not (a program
// still running goes on by itself).
bool ExecuteAndWait(const QString& commandLine, bool wait, uint32_t timeoutMs);
// A running process with that program name (with fullPath: that program path), compared
// exactly as file names are here.
bool IsProcessRunning(const QString& exeName, bool fullPath);
// No windows of other processes to close here: always false.
bool CloseProcessOfWindow(quintptr window, int waitMs, bool terminate);
// Hands the program's command-line parameters (each followed by CR LF, UTF-8, data kind 1) to the
// running instance listening on the channel named by windowClass. params: none = this program's
// own arguments after the program name. False when none listens or the send fails.
bool SendToRunningInstance(const QString& windowClass = QStringLiteral("JvAppInstances_WindowClass"),
                           const QStringList* params = nullptr);
QString ModuleFileName(); // Windows form

// ---- exit actions ---------------------------------------------------------------------------
// Shut down, hibernate, stand by, log off through the platform's exit-action back end; exitNone
// and exitApplication do nothing and give true. Otherwise the back end's success.
bool PerformExitAction(zvbdefs::TZEVExitMode mode);

// ---- shell ----------------------------------------------------------------------------------
// Opens a URL or document with the desktop's opener; false for an empty text.
bool OpenURL(const QString& url);
// verb "open" (or empty): a program file runs with the parameters (split by the Windows rules) in
// folder; anything else goes to the desktop's opener. Gives a value above 32 on success, else a
// Windows error (2 not found, 31 no such verb here).
int ShellExecuteWide(const QString& verb, const QString& file, const QString& parameters, const QString& folder);
// No properties dialog here: does nothing and gives false.
bool ShowFileProperties(const QString& path);
// True when the file's type, by name or by content, can run code (a program, a script, a
// desktop entry, a package): such files are never handed to the desktop's opener.
bool IsRunnableFile(const QString& nativePath);
enum : int {
    CSIDL_DESKTOP = 0x00, CSIDL_PERSONAL = 0x05, CSIDL_MYMUSIC = 0x0D, CSIDL_MYVIDEO = 0x0E,
    CSIDL_DESKTOPDIRECTORY = 0x10, CSIDL_TEMPLATES = 0x15, CSIDL_APPDATA = 0x1A, CSIDL_LOCAL_APPDATA = 0x1C,
    CSIDL_INTERNET_CACHE = 0x20, CSIDL_COMMON_APPDATA = 0x23, CSIDL_MYPICTURES = 0x27, CSIDL_PROFILE = 0x28,
};
// The folder (Windows form) of a special folder: the XDG folders of the user; empty for folders
// without a counterpart.
QString GetSpecialFolderPath(int csidl);
QString GetMyDocumentsPath();
// The user's private temporary root (mode 0700), Windows form with a trailing backslash.
QString GetTempDirectory();
// "%NAME%" references replaced by environment values (an exact name first, then one that
// differs only in case); unknown names stay as they are; trailing blanks trimmed. A text without
// "%", or whose expansion is empty, comes back unchanged.
QString ExpandEnvVars(const QString& text);

// ---- system information ---------------------------------------------------------------------
bool IsWindowsNT();   // true: the system has the NT family's abilities the suite asks about
bool IsWindows2000(); // false
bool IsWindows64();   // false: no 64-bit Windows helpers here
// The system's name and version: os-release's PRETTY_NAME, the kernel name and release.
QString GetWindowsVersionText();
