// What the CD/DVD dialogs ask of the writer: the cached drive list, the write speeds and the
// erase. The program's object works on ProgramWriter(); tests put a stand-in in its place
// (SetProgramMediaWriter) for what an image-file drive cannot show.
#pragma once
#include "engine/media/zevcdrw.h"

#include <QMetaType>

// Combo entries carry their drive.
Q_DECLARE_METATYPE(TZEVCDRWDeviceInfo*)

class TZEVBMediaWriter {
public:
    explicit TZEVBMediaWriter(TZEVCDRW& writer) : Writer(writer) {}
    virtual ~TZEVBMediaWriter() = default;

    // The writer's cached list; with dropCache it is freed and read again first.
    virtual const TZEVCDRWDeviceList& Devices(bool dropCache);
    virtual int GetWriteSpeeds(TZEVCDRWDeviceInfo* device, QList<TZEVCDRWSpeed>& speeds);
    // Erases with progress going to progress (called on the calling thread); the writer's own
    // event is put back afterwards. 0 or 1.
    virtual int EraseDisc(TZEVCDRWDeviceInfo* device, const TZEVCDRWEraseOptions& options,
                          const TZEVCDRW::TCDRWEvent& progress);

    TZEVCDRW& Writer;
};

// The dialogs' writer: a stand-in when one is set, else the one over ProgramWriter().
TZEVBMediaWriter& ProgramMediaWriter();
// nullptr puts the program's back. Not owned.
void SetProgramMediaWriter(TZEVBMediaWriter* writer);

// A drive as the dialogs list it: its address, then the vendor and product names it reports,
// single blanks between.
QString MediaDeviceText(const TZEVCDRWDeviceInfo& device);
// "<factor>x (<kB/s> KB/s)".
QString MediaSpeedText(const TZEVCDRWSpeed& speed);
