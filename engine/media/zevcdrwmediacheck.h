// The check of the disc a burn is about to use, shared by the insert-media dialog and the
// service's unattended answer.
#pragma once

class TZEVCDRWDeviceInfo;

// nullptr when the disc in device can take the burn (erased first when erase is set); otherwise
// the untranslated reason: "Please insert a writable disc." (no device or no disc), "Disc is not
// erasable." (erase asked on a disc that cannot be erased) or "Disc is not writable." (a complete
// CD or BD that is not erased first; DVD media are always writable).
const char* MediaRefusal(const TZEVCDRWDeviceInfo* device, bool erase);
