/*
 * Carries out the commands a host sends to a plug-in library, whose arguments arrive as plain
 * integers holding addresses, sizes and handles. ZEVPluginDispatch is a catch-all shell around
 * Run, which builds an application object through the factory or finds the one the host names. Run
 * then filters the command by level and thread, loads the options and calls the object. pcCreate
 * has to come first, and after pcFree the address is refused, because gInstances, shared by all
 * calls under gInstancesLock, no longer holds it.
 */
#include "zevpluginentry.h"

#include "foundation/zevcommon.h"
#include "ui/controls/zevmessagebox.h"
#include "zevcustompluginapplication.h"

#include <QApplication>
#include <QThread>
#include <mutex>
#include <unordered_set>

using namespace zevpluginbinding;

namespace zevpluginframework {

namespace {

// The instances this library handed out and has not freed: the host's Instance is checked
// against them before it is used as an address.
std::mutex gInstancesLock;
std::unordered_set<const TZEVCustomPluginApplication*> gInstances;

bool IsLive(const TZEVCustomPluginApplication* app)
{
    std::lock_guard<std::mutex> lock(gInstancesLock);
    return gInstances.count(app) != 0;
}

void Register(const TZEVCustomPluginApplication* app, bool live)
{
    std::lock_guard<std::mutex> lock(gInstancesLock);
    if (live)
        gInstances.insert(app);
    else
        gInstances.erase(app);
}

// The copy runs to the first zero byte, and address 0 gives an empty array, so callers need no
// null check of their own.
QByteArray XmlText(intptr_t xml) { return xml ? QByteArray(reinterpret_cast<const char*>(xml)) : QByteArray(); }

// pcFree is left out because it needs the GUI thread only when windows exist, which Run tests once
// it has the object.
bool IsGuiCommand(intptr_t command)
{
    return command == pcShowPage || command == pcMovePageL2 || command == pcMovePage || command == pcOpenViewer ||
           command == pcCloseViewer;
}

// The plug-in's own message boxes become the Qt boxes of the host's look.
void InstallMessageBox()
{
    static bool installed = false;
    // A pcCreate on another thread leaves the flag false, so a later one on the GUI thread still
    // installs the handler.
    if (installed || !OnGuiThread())
        return;
    SetMessageBoxHandler(std::make_shared<TZEVQtMessageBox>());
    installed = true;
}

int32_t Run(int level, TZEVPluginFactory factory, intptr_t command, intptr_t instance, intptr_t optionsXml,
            intptr_t inputXml, intptr_t outBuffer, intptr_t outBufferSize, intptr_t callback, intptr_t callbackData,
            intptr_t hostAppHandle, intptr_t parentWnd, intptr_t instanceOut)
{
    // 1
    if (command == pcCreate) {
        if (instanceOut == 0 || !factory)
            return prFailed;
        // The unique_ptr owns the object until release(), so an exception in the calls below
        // destroys it before ZEVPluginDispatch turns the exception into prFailed.
        std::unique_ptr<TZEVCustomPluginApplication> app(factory());
        if (!app)
            return prFailed;
        app->SetCallback(reinterpret_cast<TZEVPluginCallback>(callback), callbackData);
        if (hostAppHandle != 0)
            app->SetHostAppHandle(hostAppHandle);
        InstallMessageBox();
        Register(app.get(), true);
        *reinterpret_cast<intptr_t*>(instanceOut) = reinterpret_cast<intptr_t>(app.release());
        return prSuccess;
    }
    // 2
    auto* app = reinterpret_cast<TZEVCustomPluginApplication*>(instance);
    if (!app || !IsLive(app))
        return prFailed;
    const bool levelOne = level == 1;
    // This switch only accepts or refuses, so a refused command has changed nothing. With level 2,
    // pcMovePage ends here with prNotSupported, as pcMovePageL2 does with level 1.
    switch (command) {
    case pcFree:
    case pcShowPage:
    case pcSavePage:
    case pcBackup:
    case pcRestorePrepare:
    case pcRestore:
    case pcMapRestorePath:
    case pcJobEnd:
        break;
    case pcMovePageL2:
        if (levelOne)
            return prNotSupported;
        break;
    case pcMovePage:
    case pcOpenViewer:
    case pcCloseViewer:
        if (!levelOne)
            return prNotSupported;
        break;
    default:
        return prNotSupported;
    }
    // Windows belong to the GUI thread of a widget program; the service and job threads get none.
    if (IsGuiCommand(command) && !OnGuiThread())
        return prFailed;
    // 3
    if (optionsXml)
        app->CmdOptions()->LoadFromXML(XmlText(optionsXml));
    // 4
    switch (command) {
    case pcFree:
        if (!OnGuiThread() && (app->ConfigPage() || app->ViewerForm()))
            return prFailed; // its windows can only go on their own thread
        // The address leaves the set before the delete. In the reverse order a pcCreate on another
        // thread could get the same address again and have its fresh entry erased.
        Register(app, false);
        app->FreeWindows();
        delete app;
        return prSuccess;
    case pcShowPage:
        app->SetParentWnd(parentWnd);
        if (!app->ParentWindow())
            return prFailed;
        app->ItemData()->GetNodeList()->Clear();
        app->ItemData()->LoadFromXML(XmlText(inputXml));
        return app->ShowConfigForm();
    case pcSavePage: {
        const int32_t result = app->SaveConfig();
        if (result != prSuccess)
            return result;
        // AnswerTaken is called only after a complete copy, so prBufferTooSmall leaves that step
        // open and the host can send pcSavePage again with a larger buffer.
        const int32_t copied = CopyAnswer(outBuffer, outBufferSize, app->ItemData()->GetXML());
        if (copied == prSuccess)
            app->AnswerTaken();
        return copied;
    }
    case pcBackup:
    case pcRestorePrepare:
        app->ItemData()->GetNodeList()->Clear();
        app->ItemData()->LoadFromXML(XmlText(inputXml));
        return command == pcBackup ? app->PrepareBackup() : app->PrepareRestore();
    case pcRestore:
    case pcMapRestorePath:
    case pcOpenViewer: {
        if (command == pcOpenViewer) {
            app->SetParentWnd(parentWnd);
            if (!app->ParentWindow())
                return prFailed;
        }
        TZEVPluginPathQuery query;
        query.LoadFromXML(XmlText(inputXml));
        // Tested before SourcePath is set below, so a query without a path leaves it as it was.
        // pcMapRestorePath does not reach that line either and answers with the same query, Path2
        // filled in.
        if (query.Path1.isEmpty())
            return prNothingDone;
        if (command == pcMapRestorePath) {
            query.Path2 = app->MapRestorePath(query.Path1);
            return CopyAnswer(outBuffer, outBufferSize, query.GetXML());
        }
        app->CmdOptions()->SourcePath = query.Path1;
        return command == pcRestore ? app->PerformRestore() : app->OpenViewer();
    }
    case pcJobEnd:
        return app->EndJob();
    case pcMovePageL2:
    case pcMovePage:
        app->MovePage();
        return prSuccess;
    case pcCloseViewer:
        return app->CloseViewer();
    default:
        return prNotSupported;
    }
}

} // namespace

// The qobject_cast is null for a plain QCoreApplication, so a console or service program counts as
// having no GUI thread.
bool OnGuiThread()
{
    QCoreApplication* core = QCoreApplication::instance();
    return core && qobject_cast<QApplication*>(core) && QThread::currentThread() == core->thread();
}

int32_t CopyAnswer(intptr_t outBuffer, intptr_t outBufferSize, const QByteArray& answer)
{
    if (outBuffer == 0 || outBufferSize <= 0)
        return prBufferTooSmall;
    return ZEVPluginWriteAnswer(outBuffer, outBufferSize, answer.constData(), size_t(answer.size()));
}

int32_t ZEVPluginDispatch(int level, TZEVPluginFactory factory, intptr_t command, intptr_t instance,
                          intptr_t optionsXml, intptr_t inputXml, intptr_t outBuffer, intptr_t outBufferSize,
                          intptr_t callback, intptr_t callbackData, intptr_t hostAppHandle, intptr_t parentWnd,
                          intptr_t instanceOut)
{
    try {
        return Run(level, factory, command, instance, optionsXml, inputXml, outBuffer, outBufferSize, callback,
                   callbackData, hostAppHandle, parentWnd, instanceOut);
    } catch (...) {
        return prFailed;
    }
}

} // namespace zevpluginframework
