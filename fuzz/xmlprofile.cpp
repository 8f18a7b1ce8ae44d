// Loads a text into a profile the way profiles are read (archive items, backup items with their
// folder parameters and filters). Whatever the text, what the profile then writes is never
// damaged and reads back to the same text, and the damage check finishes.
#include "fuzzcommon.h"
#include "xmlroundtrip.h"
#include "profile/backupset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    RoundTrip<TBackupSet>(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
