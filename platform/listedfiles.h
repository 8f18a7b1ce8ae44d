// Files a record lists below a folder held by descriptor (what a run wrote, what a catalog says
// an archive holds): removed only as the record describes them, and the rest of the folder as it
// is found. Paths are relative to the folder, "/" separated, without empty, "." or ".." steps;
// no link is ever followed, on the way or at the end.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/stat.h>

namespace zevb::platform {

// Whether path is such a path below a folder.
bool IsRelativePathBelow(const QString& path);

// The folder below dirFd along the first count steps, each opened without following a link
// (-1 with errno when one is missing or no folder).
int OpenStepsAt(int dirFd, const QStringList& steps, qsizetype count);

// Removes below the folder dirFd each file of paths that is there and that own takes for the one
// listed (given the path and the entry's lstat; a link or folder at the name is passed to it as
// it is); then each folder on their ways that is left empty, deepest first. Returns the number of
// files removed.
int RemoveListedBelow(int dirFd, const QStringList& paths,
                      const std::function<bool(const QString& path, const struct stat& st)>& own);

// Moves each entry of paths below the folder fromFd to the same path below the folder toFd, never
// over anything there; the folders on its way there are made as they are in fromFd (their
// modes). Returns the paths moved.
QStringList MoveEntriesBelow(int fromFd, int toFd, const QStringList& paths);

// What is below the folder dirFd: its files, links and other entries, and its folders that hold
// nothing, to depth levels (a deeper folder counts as one entry). Sorted.
QStringList EntriesBelow(int dirFd, int depth = 64);

} // namespace zevb::platform
