#include "zevbackupmain.h"

int main(int argc, char** argv)
{
    return ZevBackupMain(argc, argv);
}
