// The 7-Zip back end the engine creates.
#pragma once
#include "archivers/zev7zipcore.h"

class TZEV7ZIP : public TZEVCustom7ZIP {
public:
    using TZEVCustom7ZIP::TZEVCustom7ZIP;
    int Extract() { return ExtractOrTest(false); }
    int Test() { return ExtractOrTest(true); }
};

// The 7-Zip compression level of a profile's CompRatio: 0 stored, 1 fast, 3 high, 4 highest, any
// other value normal.
inline int SevenZipLevelOfRatio(int ratio)
{
    switch (ratio) {
    case 0: return 0;
    case 1: return 3;
    case 3: return 7;
    case 4: return 9;
    default: return 5;
    }
}
