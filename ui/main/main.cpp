/*
 * Installs the profile editor and source dialogs before ZevBackupMain runs the program.
 */
#include "editorrunners.h"
#include "zevbackupmain.h"

int main(int argc, char** argv)
{
    InstallProfileEditor();
    InstallSourceDialogs();
    return ZevBackupMain(argc, argv);
}
