// Opening documents and folders with the desktop's program for them.
#pragma once
#include <QString>

// Opens a document or folder (POSIX path) with the desktop's program for it (xdg-open). On the
// GUI thread a desktop that has no program for it is told to the user when the opener gives up.
void OpenWithDesktop(const QString& posixPath);
