#include "zevbmediawriter.h"

namespace {
TZEVBMediaWriter* gStandIn = nullptr;
}

const TZEVCDRWDeviceList& TZEVBMediaWriter::Devices(bool dropCache)
{
    if (dropCache)
        Writer.FreeCachedDevices();
    return Writer.CachedDevices();
}

int TZEVBMediaWriter::GetWriteSpeeds(TZEVCDRWDeviceInfo* device, QList<TZEVCDRWSpeed>& speeds)
{
    return Writer.GetWriteSpeeds(device, speeds);
}

int TZEVBMediaWriter::EraseDisc(TZEVCDRWDeviceInfo* device, const TZEVCDRWEraseOptions& options,
                                const TZEVCDRW::TCDRWEvent& progress)
{
    // The caller's progress handler serves this erase only; the earlier one is put back
    // afterwards.
    TZEVCDRW::TCDRWEvent previous = std::exchange(Writer.OnCDRWEvent, progress);
    const int result = Writer.EraseDisc(device, options);
    Writer.OnCDRWEvent = std::move(previous);
    return result;
}

TZEVBMediaWriter& ProgramMediaWriter()
{
    static TZEVBMediaWriter program(ProgramWriter());
    return gStandIn ? *gStandIn : program;
}

void SetProgramMediaWriter(TZEVBMediaWriter* writer)
{
    // Only the pointer is kept, so the object must outlive its use here; nullptr brings the
    // program's own back.
    gStandIn = writer;
}

QString MediaDeviceText(const TZEVCDRWDeviceInfo& device)
{
    QStringList parts;
    // Blank parts are dropped, so no double spaces appear.
    for (const QString& part : {device.Address, device.VendorName, device.ProductName})
        if (!part.trimmed().isEmpty())
            parts << part.trimmed();
    return parts.join(QLatin1Char(' '));
}

QString MediaSpeedText(const TZEVCDRWSpeed& speed)
{
    return QStringLiteral("%1x (%2 KB/s)").arg(speed.Factor).arg(speed.KBytesPerSecond);
}
