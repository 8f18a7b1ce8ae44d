// Finding and closing running programs by name. There are no window captions to match here:
// a program is found by its process name (/proc/<pid>/comm) or its program file's name
// (/proc/<pid>/exe, else the first word of /proc/<pid>/cmdline), among one user's processes.
#pragma once
#include <QList>
#include <QString>
#include <sys/types.h>

namespace zevb::platform {

// The running processes (not zombies) of the real user `uid` whose process or program name
// contains `text` without case; never this process. Empty text finds nothing.
QList<pid_t> FindProcessesByName(const QString& text, uid_t uid);
// The real user of a process (first field of "Uid:" in /proc/<pid>/status); false when it is
// gone or cannot be read.
bool RealUser(pid_t pid, uid_t& uid);
// Asks each process to end (SIGTERM); with `force`, those still running after waitMs are
// killed (SIGKILL). The number of processes that were asked.
int CloseProcesses(const QList<pid_t>& pids, int waitMs, bool force);

} // namespace zevb::platform
