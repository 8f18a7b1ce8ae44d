// The main window: it builds the program-wide objects in two stages (stage 1 while it is
// made, stage 2 after its first show, or at once when it starts minimised or in the tray),
// takes command lines handed over by later instances, refuses to close while jobs of this
// program run, and frees everything in order when it closes.
#pragma once
#include "foundation/zevbmainwindow.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>

class TZEVBItemsMainWindow;
class QLabel;
class QSplitter;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class TframeLog;

namespace Ui {
class TfrmMain;
}

namespace zevb::platform {
class TInstanceListener;
}

struct TZEVBStartOptions {
    // The command-line parameters (without the program name).
    QStringList Arguments;
    // The program's path; its canonical form names the hand-over channel. Empty: this process's.
    QString ProgramPath;
};

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // Runs stage 1. The listener (may be nullptr) delivers handed-over command lines.
    TfrmMain(const TZEVBStartOptions& options, zevb::platform::TInstanceListener* listener);
    ~TfrmMain() override;

    // Shows the window as stage 1 decided (normally, minimised, or not at all in the tray);
    // stage 2 follows the first show, or runs at once when the window is not shown normally.
    void Start();

    bool Initialised() const { return FInitialised; }
    bool SecondStagePending() const { return FSecondStagePending; }
    bool CommandLineStart() const { return FCommandLineStart; }
    // How many parameters the program was started with (a job's end closes it from 2 on).
    int ParameterCount() const { return int(FOptions.Arguments.size()); }
    // No further handed-over command lines are taken.
    void StopHandOvers();
    bool ProfilesFolderUsable() const { return FProfilesFolderUsable; }
    bool ShutDownDone() const { return FShutDownDone; }
    // A modal dialog is open: Exit, Options, About and Support Information are ignored.
    bool ModalDialogOpen() const;
    QString HelpFile() const { return FHelpFile; }

    // Handed-over parameters: run at once after stage 2, kept until then.
    void CommandLineReceived(const QStringList& items);
    // The application came back from minimised or from the tray.
    void ApplicationRestored();
    void ShowHome();
    void RestoreFromTray();
    void HideToTray();
    // A tray balloon of kind 0 information, 1 warning, 2 error; only while the tray icon shows.
    void ShowBalloon(const QString& title, const QString& text, int timeoutMs, int kind);
    QSystemTrayIcon* TrayIcon() const { return FTray; }
    // Shows the tray icon (made when first needed; nothing without a system tray) or hides it;
    // a window hidden in the tray is shown again when its icon goes.
    void SetTrayIconShown(bool shown);
    bool TrayActive() const;

    // Status bar panels 0-2.
    void SetStatusText(int panel, const QString& text);
    QString StatusText(int panel) const;
    // Why the window gets no job news from the service, beside the job counts; empty hides it.
    void SetServiceLinkNotice(const QString& text);
    QTabWidget* BottomTabs() const { return FBottomTabs; }
    QStackedWidget* MainPages() const { return FMainPages; }
    TframeLog* LogFrame() const { return FLogFrame; }
    // The main window as the open-profile controller sees it.
    IZEVBMainWindow* MainWindowInterface();
    void SetNewProfileCommandsEnabled(bool enabled);
    bool NewProfileCommandsEnabled() const { return FNewProfileCommandsEnabled; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void StartupSecondStage();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void HandOverReceived(uint32_t kind, const QByteArray& data);

    TZEVBStartOptions FOptions;
    QPointer<zevb::platform::TInstanceListener> FListener;
    bool FSecondStagePending = false;
    bool FInitialised = false;
    bool FCommandLineStart = false;
    bool FProfilesFolderUsable = false;
    bool FHandOverHooked = false;
    bool FShutDownDone = false;
    bool FCloseRequested = false;
    bool FStartHidden = false;
    bool FStartMinimized = false;
    bool FNewProfileCommandsEnabled = false;
    QString FHelpFile;
    QList<QStringList> FPendingHandOvers;

    Ui::TfrmMain* ui = nullptr;
    QSplitter* FSplitter = nullptr;
    QStackedWidget* FMainPages = nullptr;
    QTabWidget* FBottomTabs = nullptr;
    TframeLog* FLogFrame = nullptr;
    QLabel* FStatusPanels[3] = {nullptr, nullptr, nullptr};
    QLabel* FServiceLinkPanel = nullptr;
    QSystemTrayIcon* FTray = nullptr;
    TZEVBHeadlessMainWindow FHeadlessWindow;
    std::unique_ptr<TZEVBItemsMainWindow> FItemsWindow;
    std::unique_ptr<class IZEVBTaskLookup> FTaskLookup;
};

// The name of the hand-over channel of a program file: the window class and a hash of the
// program's canonical path, so each program file has its own single instance.
QString InstanceChannel(const QString& programPath);
// Splits a handed-over text (each parameter followed by CR LF, UTF-8) into its items.
QStringList DecodeHandOver(const QByteArray& data);
