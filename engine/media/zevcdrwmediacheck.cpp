/*
 * Refuses a burn by the first test that fails: a disc is present, it can be erased, or it is still
 * open.
 */
#include "zevcdrwmediacheck.h"

#include "zevcdrw.h"

const char* MediaRefusal(const TZEVCDRWDeviceInfo* device, bool erase)
{
    if (!device || !TZEVCDRW::IsMediaPresent(device))
        return "Please insert a writable disc.";
    if (erase && !TZEVCDRW::IsDiscErasable(device))
        return "Disc is not erasable.";
    if (!erase && !device->IsDVDMedia() && device->DiscState == 2)
        return "Disc is not writable.";
    return nullptr;
}
