// The database class of every catalog.
#pragma once
#include "zevsqlitedatabase.h"

class TZEVBDatabase : public TZEVSQLiteDatabase {
public:
    using TZEVSQLiteDatabase::TZEVSQLiteDatabase;
};
