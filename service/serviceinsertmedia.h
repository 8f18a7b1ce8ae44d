// The insert-media prompt of a service job, answered at once without any window: the drive list
// is read afresh and the disc in the chosen drive (media.Device, else the first) is checked.
#pragma once
#include "foundation/zevbjobowner.h"

class TZEVCDRW;

// 1 (mrOwnerOk) with the drive's address, the chosen speed and the burn options written back
// when the disc can be written; otherwise 2 with ErrorText "Please insert a writable disc.",
// "Disc is not erasable." or "Disc is not writable.".
int ServiceInsertMedia(TZEVCDRW& writer, TZEVBInsertMedia& media);
