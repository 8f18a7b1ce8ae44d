// zevbtaskcheck <timer unit file>
// Exit 0: run the task now; 1: this firing of the timer is no run of the task (systemd skips
// the service); 255: the task record cannot be read (the service fails).
// A service not started by its timer (a manual run) always runs.
#include "zevmstask.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: zevbtaskcheck <timer unit file>\n");
        return 255;
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zevbtaskcheck: cannot read %s\n", qPrintable(args[1]));
        return 255;
    }
    const auto record = ParseTaskRecord(QString::fromUtf8(file.readAll()));
    if (!record || !CheckTaskRecord(*record).isEmpty()) {
        std::fprintf(stderr, "zevbtaskcheck: no task record in %s\n", qPrintable(args[1]));
        return 255;
    }
    if (qEnvironmentVariableIsEmpty("TRIGGER_UNIT"))
        return 0;
    QDateTime fired = QDateTime::currentDateTime();
    bool ok = false;
    const qint64 usec = qEnvironmentVariable("TRIGGER_TIMER_REALTIME_USEC").toLongLong(&ok);
    if (ok && usec > 0)
        fired = QDateTime::fromMSecsSinceEpoch(usec / 1000).toLocalTime();
    return TaskRunIsDue(*record, fired) ? 0 : 1;
}
