#include "serviceinsertmedia.h"

#include "engine/media/zevcdrw.h"
#include "engine/media/zevcdrwmediacheck.h"
#include "foundation/zevcommon.h"

int ServiceInsertMedia(TZEVCDRW& writer, TZEVBInsertMedia& media)
{
    // The drives as they are now, the asked one (by its address) or else the first.
    TZEVCDRWDeviceList devices;
    writer.GetDevices(&devices);
    TZEVCDRWDeviceInfo* device = nullptr;
    for (const auto& d : devices)
        if (!media.Device.isEmpty() && d->Address.compare(media.Device, Qt::CaseInsensitive) == 0) {
            device = d.get();
            break;
        }
    if (!device && !devices.empty())
        device = devices.front().get();

    if (const char* refusal = MediaRefusal(device, media.Erase)) {
        media.ErrorText = ZEVTranslate(refusal);
        return mrOwnerCancel;
    }

    // The speed asked for when the drive still offers it, else the fastest ("Max Speed", 0).
    QList<TZEVCDRWSpeed> speeds;
    writer.GetWriteSpeeds(device, speeds);
    bool offered = media.WriteSpeed == 0;
    for (const TZEVCDRWSpeed& s : std::as_const(speeds))
        offered = offered || s.Factor == media.WriteSpeed;
    if (!offered)
        media.WriteSpeed = 0;
    media.Device = device->Address;
    if (media.Erase)
        media.ImportSessions = false; // an erased disc has no session to import
    media.ErrorText.clear();
    return mrOwnerOk;
}
