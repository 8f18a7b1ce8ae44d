#include "zevworkerrun.h"

#include <QEventLoop>
#include <QThread>
#include <memory>

void RunOffGuiThread(const std::function<void()>& work)
{
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([work] {
        try {
            work();
        } catch (...) {
            // The work reports its own failures; nothing may leave the thread.
        }
    }));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec(); // the queued finished signal ends it, also when the work was quick
    thread->wait();
}
