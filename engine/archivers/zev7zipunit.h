// The 7-Zip back end the engine creates.
#pragma once
#include "archivers/zev7zipcore.h"

class TZEV7ZIP : public TZEVCustom7ZIP {
public:
    using TZEVCustom7ZIP::TZEVCustom7ZIP;
    int Extract() { return ExtractOrTest(false); }
    int Test() { return ExtractOrTest(true); }
};
