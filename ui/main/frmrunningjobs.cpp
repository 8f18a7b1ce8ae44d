/*
 * Keeps docked job progress windows as pages of one stack and tracks them in FForms as pairs of
 * window and page. Adding a window wraps it in a page, brings that page to the front and hooks the
 * window's OnHide and OnClose. A close runs through FormClosed into RemoveJobForm, which drops the
 * pair and destroys the page; the job's row goes last. The group caption follows the title of the
 * page in front.
 */
#include "frmrunningjobs.h"

#include "frmbackupprogress.h"
#include "mainhooks.h"
#include "zevgroupboxwidget.h"

#include "foundation/zevbjobowner.h"
#include "foundation/zevcommon.h"

#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

TfrmRunningJobs::TfrmRunningJobs(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmRunningJobs"));
    setWindowTitle(QStringLiteral("frmRunningJobs"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    FBox = new TZEVGroupBoxWidget(this);
    FBox->setObjectName(QStringLiteral("gbForms"));
    FBox->SetOptions(fgoFilledCaption);
    FBox->SetCaption(ZEVTranslate("Running Job"));
    outer->addWidget(FBox);
    auto* inner = new QVBoxLayout(FBox);
    // A progress window taller than the room the main window leaves scrolls: it never raises the
    // main window's least height (which could push the window's bottom off a small screen).
    FScroll = new QScrollArea(FBox);
    FScroll->setObjectName(QStringLiteral("sbRunningJob"));
    FScroll->setFrameShape(QFrame::NoFrame);
    FScroll->setWidgetResizable(true);
    FPages = new QStackedWidget(FScroll);
    FPages->setObjectName(QStringLiteral("PageControl"));
    FScroll->setWidget(FPages);
    inner->addWidget(FScroll);
}

void TfrmRunningJobs::AddJobForm(TfrmBackupProgress* window)
{
    if (!window || Contains(window))
        return;
    auto* page = new QWidget(FPages);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Reparenting hides a widget, hence the show() below; Qt::Widget drops the window flags, so it
    // becomes a plain child of the page.
    window->setParent(page, Qt::Widget);
    layout->addWidget(window);
    window->show();
    FPages->addWidget(page);
    FPages->setCurrentWidget(page);
    window->OnHide = [this] { ShowMainContent(); };
    // The guarded pointer makes a close that arrives after the window's destruction do nothing.
    window->OnClose = [this, w = QPointer<TfrmBackupProgress>(window)] {
        if (w)
            FormClosed(w);
    };
    FForms.append({window, page});
    FBox->SetCaption(window->windowTitle());
    FBox->update();
}

void TfrmRunningJobs::ShowJobForm(TfrmBackupProgress* window)
{
    for (const TPair& pair : std::as_const(FForms))
        if (pair.Window == window) {
            FPages->setCurrentWidget(pair.Page);
            FBox->SetCaption(window->windowTitle());
            FBox->update();
            return;
        }
}

void TfrmRunningJobs::RemoveJobForm(TfrmBackupProgress* window)
{
    for (int i = 0; i < FForms.size(); ++i) {
        if (FForms[i].Window != window)
            continue;
        QWidget* page = FForms[i].Page;
        // Read before removeWidget, which makes the stack choose another current page.
        const bool active = FPages->currentWidget() == page;
        FForms.removeAt(i);
        FPages->removeWidget(page);
        if (window) {
            window->hide();
            // Taken out of the page first, since deleting the page deletes its children. The
            // window itself is deleted later because this call can come from its own OnClose,
            // which still has to return.
            window->setParent(nullptr);
            window->deleteLater();
        }
        delete page;
        if (active || !FPages->currentWidget())
            ShowMainContent();
        // If A is removed and B is left, the stack now shows B and the caption takes B's title.
        if (TfrmBackupProgress* current = ActiveForm())
            FBox->SetCaption(current->windowTitle());
        else
            FBox->SetCaption(ZEVTranslate("Running Job"));
        FBox->update();
        return;
    }
}

bool TfrmRunningJobs::Contains(const QObject* window) const
{
    for (const TPair& pair : FForms)
        if (pair.Window == window)
            return true;
    return false;
}

TfrmBackupProgress* TfrmRunningJobs::ActiveForm() const
{
    for (const TPair& pair : FForms)
        if (pair.Page == FPages->currentWidget())
            return pair.Window;
    return nullptr;
}

QString TfrmRunningJobs::GroupCaption() const
{
    return FBox->Caption();
}

void TfrmRunningJobs::ShowMainContent()
{
    if (OnShowMainContent)
        OnShowMainContent();
}

void TfrmRunningJobs::FormClosed(TfrmBackupProgress* window)
{
    // A finished job's window: the job forgets it, the page goes, then the job's row.
    TJobInfo* job = window->Job;
    // Cleared before the window goes, so that the job keeps no pointer to it.
    if (job)
        job->ProgressForm = nullptr;
    RemoveJobForm(window);
    if (job)
        MainHooks().DeleteJobNode(job);
}
