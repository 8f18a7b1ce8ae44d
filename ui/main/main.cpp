#include "editorrunners.h"
#include "zevbackupmain.h"

int main(int argc, char** argv)
{
    InstallProfileEditor();
    return ZevBackupMain(argc, argv);
}
