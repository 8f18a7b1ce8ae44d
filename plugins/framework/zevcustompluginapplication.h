// The base class of every plug-in's application object. The entry point makes one per command 1
// and runs each command through its virtual operations; the base class gives their defaults and
// the shared services: embedding a page in the host's panel with Tab-key navigation inside it,
// the flat look, log and status lines to the host, folder scanning into a file list, the
// exchange list, restore-root mapping and the text form of an icon.
//
// Thread rules: one instance is used by one thread at a time. Pages and viewers are widgets of
// the host's GUI thread; the entry point makes and touches them only there.
#pragma once
#include "profile/zevbadvancedplugins.h"
#include "profile/zevpluginbinding.h"
#include "profile/zevpluginitemdefs.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QIcon;
class QKeyEvent;
class TPluginFileList;

class TZEVCustomPluginApplication {
public:
    // What a plug-in takes of the shared facilities (each plug-in picks its own).
    struct TFacilities {
        bool PageColour = false;    // BackgroundColor of the options colours the page
        bool TabNavigation = false; // Tab and Shift+Tab wrap inside the page; the page takes focus
        bool FlatTheme = false;     // UIThemeID 1 flattens the page's controls
    };

    TZEVCustomPluginApplication();
    virtual ~TZEVCustomPluginApplication();
    TZEVCustomPluginApplication(const TZEVCustomPluginApplication&) = delete;
    TZEVCustomPluginApplication& operator=(const TZEVCustomPluginApplication&) = delete;

    // ---- the operations of the commands, with the base results ----
    virtual int32_t ShowConfigForm() { return zevpluginbinding::prNotSupported; }   // 10
    virtual int32_t SaveConfig() { return zevpluginbinding::prNotSupported; }       // 11
    virtual int32_t PrepareBackup() { return zevpluginbinding::prNotSupported; }    // 22
    virtual int32_t PrepareRestore() { return zevpluginbinding::prSuccess; }        // 31
    virtual QString MapRestorePath(const QString& /*archivedPath*/) { return {}; }  // 33
    virtual int32_t PerformRestore() { return zevpluginbinding::prNotSupported; }   // 32
    virtual int32_t EndJob() { return zevpluginbinding::prSuccess; }                // 39
    virtual int32_t OpenViewer() { return zevpluginbinding::prNotSupported; }       // 61
    virtual int32_t CloseViewer() { return zevpluginbinding::prSuccess; }           // 62
    // Command 11's answer was copied to the host (not called when it did not fit, so that the
    // host can ask again): a page that goes with its saving goes now.
    virtual void AnswerTaken() {}

    // ---- state the entry point fills ----
    TZEVPluginCmdOptions* CmdOptions() const { return FCmdOptions.get(); }
    TZEVAdvancedPluginItemData* ItemData() const { return FItemData.get(); }
    void SetCallback(TZEVPluginCallback callback, intptr_t callbackData);
    // The host's main window (command 1): the parent of the plug-in's own dialogs.
    void SetHostAppHandle(intptr_t handle) { FHostAppHandle = handle; }
    QWidget* HostWindow() const { return reinterpret_cast<QWidget*>(FHostAppHandle); }
    // The host's panel of commands 10 and 61.
    void SetParentWnd(intptr_t handle) { FParentWnd = handle; }
    QWidget* ParentWindow() const { return reinterpret_cast<QWidget*>(FParentWnd); }
    QWidget* ConfigPage() const { return FConfigPage.data(); }
    QWidget* ViewerForm() const { return FViewerForm.data(); }
    // Moves and sizes the page (or the viewer when there is no page) to the options' rectangle.
    void MovePage();
    // Hides and deletes the page and the viewer (command 2).
    void FreeWindows();

    const QString& PluginTitle() const { return FPluginTitle; }
    int StopState() const { return FStopState; }
    const QString& StatusText() const { return FStatusText; }
    const TFacilities& Facilities() const { return FFacilities; }

    // ---- shared services ----
    // Puts the page (kind 0) or the viewer (kind 1) into the host's panel and keeps it; the flat
    // look follows when the plug-in takes it.
    void ShowPage(QWidget* form, bool viewer = false);
    void EmbedForm(QWidget* form);
    // The Tab key of an embedded page: the next (Shift: previous) control of the page takes the
    // focus. True when the key was Tab or Shift+Tab.
    bool PageKeyDown(QWidget* form, QKeyEvent* event);
    // The control after (before) current in the form's tab order, wrapping, that can take the
    // focus and has a tab stop (and, with checkParent, has the form as its parent); nullptr none.
    static QWidget* FindNextTabControl(QWidget* form, QWidget* current, bool forward, bool checkParent,
                                       bool checkTabStop);
    static void FocusNextTabControl(QWidget* form, QWidget* current, bool forward);
    void ApplyTheme(QWidget* form);
    static void FlattenControl(QWidget* control);

    // A log line "[title] text" to the host; a non-zero answer sets the stop state.
    void Log(const QString& text, int level = zevpluginbinding::pllInformation, int flag = 0);
    // Asks the user through the host; true only for yes (false without a host).
    bool Confirm(const QString& question);
    void SetStatusText(const QString& text);
    // Whether the host wants the running command to stop (asked by a call that shows nothing).
    bool StopRequested();

    void ScanFiles(const QString& folder, TPluginFileList& list, bool recursive, const QString& excludeMasks,
                   const QString& includeMasks);
    void ScanFolder(const QString& folder, TPluginFileList& list, bool recursive, const QString& excludeMasks,
                    const QString& includeMasks);
    static void AddToExchangeList(const TPluginFileList& list, TZEVExchPluginFileList& exchange,
                                  const QString& storagePrefix);
    // C:\Data\x under D:\R gives D:\R\$C\Data\x; empty for a path of two characters or fewer,
    // one without a drive, or a result longer than PATH_MAX.
    static QString MapToCustomRestoreRoot(const QString& path, const QString& customRoot);
    // The icon in the icon file format, six bits a character; empty for no icon or on error.
    static QByteArray IconToText(const QIcon& icon);

protected:
    QString FPluginTitle;
    TFacilities FFacilities;

private:
    int32_t Callback(int32_t kind, const QString& text, int level, int flag);
    int32_t CallHost(int32_t kind, const QString& text, int level, int flag);

    QPointer<QWidget> FConfigPage;
    QPointer<QWidget> FViewerForm;
    TZEVPluginCallback FCallback = nullptr;
    intptr_t FCallbackData = 0;
    std::unique_ptr<TZEVPluginCmdOptions> FCmdOptions;
    std::unique_ptr<TZEVAdvancedPluginItemData> FItemData;
    intptr_t FHostAppHandle = 0;
    intptr_t FParentWnd = 0;
    int FStopState = 0;
    QString FStatusText;
    intptr_t FCallbackArg4 = 0;
    intptr_t FCallbackArg5 = 0;
    std::unique_ptr<QObject> FKeyFilter;
};
