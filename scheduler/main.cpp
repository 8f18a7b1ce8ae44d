/*
 * Passes the process arguments to ZevbSchedMain and returns its result.
 */
#include "zevbschedmain.h"

int main(int argc, char** argv)
{
    return ZevbSchedMain(argc, argv);
}
