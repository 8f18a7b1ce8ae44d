/*
 * Holds the single set of dialog runners, created on first use.
 */
#include "dialogrunners.h"

TZEVBDialogRunners& DialogRunners()
{
    static TZEVBDialogRunners runners;
    return runners;
}
