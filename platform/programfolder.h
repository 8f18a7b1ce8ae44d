// The running program's folder, where its sibling programs, the "plugins" folder and the help
// file lie (the build tree's program folder and an installed copy alike).
#pragma once
#include <QString>

namespace zevb::platform {

// The folder (POSIX, no trailing "/") of the program's file given to SetProgramFile, else of the
// running executable; symbolic links resolved in both.
QString ProgramFolder();
// The program's file, for a program's start-up run inside another process; empty forgets it.
void SetProgramFile(const QString& posixPath);

} // namespace zevb::platform
