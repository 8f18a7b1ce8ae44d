// Reads a disc image as the CD/DVD writer's image-file drive (its sessions, free space, next
// address), then burns one more session on top with the newest one imported. Whatever the
// image holds: the burn gives 0, 1 or 4; the bytes of earlier sessions never change (only the
// first 64 KiB are rewritten); a burn that succeeds leaves a newest session where the writer
// said the next one would go (on discs whose sessions are laid out from block 32).
#include "fuzzcommon.h"
#include "foundation/zevbworksettings.h"
#include "media/zevcdrw.h"
#include "platform/paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    static QTemporaryDir dir;
    const QString disc = dir.filePath("disc.iso");
    const QString payload = dir.filePath("payload.txt");
    const QByteArray before(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(disc);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(before) != before.size())
            std::abort();
        QFile p(payload);
        if (!p.open(QIODevice::WriteOnly | QIODevice::Truncate) || p.write("payload") != 7)
            std::abort();
    }
    TZEVBWorkSettings work;
    work.CDRWDrives = QStringList{"T=stdio:" + disc};
    TZEVCDRW writer;
    writer.WorkSettings = &work;
    TZEVCDRWDeviceInfo* device = writer.FindDevice("T");
    if (!device || device->DiscType != 6)
        std::abort();
    const int state = device->DiscState;
    const int next = device->NextWritableBlock;
    // Sessions laid out from block 32 (not an image written from block 0).
    const bool chained = state == 0 || (!device->Tracks.isEmpty() && device->Tracks.first().StartBlock == 32);
    if (state == 1 && (next < 32 || next % 32 != 0))
        std::abort();
    for (const TZEVCDRWTrack& t : std::as_const(device->Tracks))
        if (t.StartBlock < 0 || t.Blocks < 0 || (state == 1 && int64_t(t.StartBlock) + t.Blocks > next))
            std::abort();

    TZEVCDRWBurnOptions options;
    options.ImportSessions = true;
    const int result = writer.BurnFiles(device, {zevb::platform::WindowsPath(payload)}, options);
    if (result != 0 && result != 1 && result != 4)
        std::abort();
    // A session may go far beyond the image's old end (a sparse file of gigabytes): only the old
    // bytes are read back.
    QFile f(disc);
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    const qint64 afterSize = f.size();
    const QByteArray after = f.read(before.size());
    if (result != 0 && (afterSize != before.size() || after != before))
        std::abort();
    if (state == 1) {
        const qsizetype kept = std::min<qsizetype>(before.size(), qsizetype(next) * 2048);
        if (kept > 65536 && (afterSize < kept || after.mid(65536, kept - 65536) != before.mid(65536, kept - 65536)))
            std::abort();
    }
    if (result == 0 && (device->DiscState != 1 || device->Tracks.isEmpty() ||
                        (chained && state == 1 && device->Tracks.last().StartBlock != next)))
        std::abort();
    return 0;
}
