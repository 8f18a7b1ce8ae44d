/*
 * Picks the desktop by falling back step by step: the current one, then the one of the layout
 * mode, with the full desktop for modes not listed; only missing settings give nullptr directly.
 */
#include "formdesktop.h"

#include "foundation/zevbsettings.h"

TZEVBUIDesktop* FormDesktop()
{
    const TZVBSettings* settings = GlobalProgramSettings();
    if (!settings)
        return nullptr;
    if (TZEVBUIDesktop* current = settings->CurrentDesktop())
        return current;
    switch (settings->GetLayoutMode()) {
    case zvbdefs::layoutSideBySide: return settings->UIDesktopSideBySide();
    case zvbdefs::layoutTabbed: return settings->UIDesktopTabbed();
    case zvbdefs::layoutColumn: return settings->UIDesktopColumn();
    case zvbdefs::layoutMini: return settings->UIDesktopMini();
    default: return settings->UIDesktopFull();
    }
}
