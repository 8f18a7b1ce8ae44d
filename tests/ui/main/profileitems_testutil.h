// Shared set-up of the profile items view and synchronisation preview tests: a data module for
// the image lists, scripted message boxes, trees of awkward names and tree look-ups.
#pragma once
#include "../../engine/jobs_sync_testutil.h"

#include "dialogrunners.h"
#include "mainhooks.h"
#include "zevbdatamodule.h"
#include "zevbworkerwait.h"
#include "zevvirtualtrees.h"

#include "foundation/zevcommon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <memory>

namespace itemstest {

// Holds the long steps started meanwhile on their worker until Cancel is pressed, so the dialog
// shows however fast the machine does the work.
struct HoldStepsUntilCancel {
    HoldStepsUntilCancel()
    {
        SetBeforeStepWork([](std::atomic<bool>& cancel) {
            for (QDeadlineTimer deadline(30000); !cancel.load() && !deadline.hasExpired();)
                QThread::msleep(2);
        });
    }
    ~HoldStepsUntilCancel() { SetBeforeStepWork({}); }
    HoldStepsUntilCancel(const HoldStepsUntilCancel&) = delete;
    HoldStepsUntilCancel& operator=(const HoldStepsUntilCancel&) = delete;
};

using synctest::W;

class ItemsFixture : public synctest::SyncFixture {
protected:
    std::unique_ptr<TZEVBDataModule> Module;
    std::shared_ptr<TZEVHeadlessMessageBox> Boxes = std::make_shared<TZEVHeadlessMessageBox>();
    QStringList Shown;

    void SetUp() override
    {
        SyncFixture::SetUp();
        ResetMainHooks();
        DialogRunners() = TZEVBDialogRunners();
        if (!TZEVBDataModule::Instance())
            Module = std::make_unique<TZEVBDataModule>();
        Boxes->SetSink([this](const QString&, const QString& text, int, int) { Shown << text; });
        SetMessageBoxHandler(Boxes);
    }
    void TearDown() override
    {
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        DialogRunners() = TZEVBDialogRunners();
        ResetMainHooks();
        Module.reset();
        SyncFixture::TearDown();
    }

    bool ShownContains(const QString& part) const
    {
        for (const QString& text : Shown)
            if (text.contains(part))
                return true;
        return false;
    }

    // Files below the test folder.
    void Files(const QStringList& rels, const QString& base)
    {
        for (const QString& rel : rels) {
            const QString path = Posix(base + QLatin1Char('/') + rel);
            QDir().mkpath(QFileInfo(path).absolutePath());
            synctest::WriteFile(path, rel.toUtf8());
        }
    }

    // Presses Cancel in the progress dialog of the next long step as soon as it shows.
    static void CancelWhenProgressShows(int* pressed = nullptr)
    {
        auto* timer = new QTimer();
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, pressed] {
            QWidget* dialog = RunningProgressDialog();
            if (!dialog)
                return;
            if (auto* cancel = dialog->findChild<QAbstractButton*>(QStringLiteral("btnCancel")))
                cancel->click();
            if (pressed)
                ++*pressed;
            timer->stop();
            timer->deleteLater();
        });
        timer->start();
    }
};

// Nodes of a tree in visiting order.
inline QList<TZEVTreeNode*> AllNodes(const TZEVNodeModel* model)
{
    QList<TZEVTreeNode*> out;
    for (TZEVTreeNode* n = model->FirstNode(); n; n = model->NextNode(n))
        out.append(n);
    return out;
}

inline TZEVTreeNode* ChildByCaption(TZEVTreeNode* parent, const QString& caption)
{
    for (int i = 0; parent && i < parent->ChildCount(); ++i)
        if (parent->Child(i)->Data.Caption == caption)
            return parent->Child(i);
    return nullptr;
}

inline QStringList ChildCaptions(const TZEVTreeNode* parent)
{
    QStringList out;
    for (int i = 0; parent && i < parent->ChildCount(); ++i)
        out.append(parent->Child(i)->Data.Caption);
    return out;
}

} // namespace itemstest
