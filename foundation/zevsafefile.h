// Atomic and durable replacement of a file: the data goes to a temporary file in the target's
// folder, which is flushed to disk, renamed over the target, and the folder flushed too.
#pragma once
#include <QByteArray>
#include <QString>

// Replaces the file at `path` (a POSIX path) with `data`. A private file is created mode 0600
// (files holding enciphered passwords); otherwise an existing file keeps its permission bits and
// a new one gets 0666 less the umask. A symbolic link at `path` is replaced, not followed.
// Returns 0 on success, else the errno of the failing step; on failure the file that was there
// is untouched and no temporary file is left behind.
int SaveFileAtomic(const QString& path, const QByteArray& data, bool privateFile = false);
