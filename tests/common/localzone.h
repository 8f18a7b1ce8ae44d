// Runs a test in another local time zone: sets TZ and re-reads it, and puts both back after.
#pragma once
#include <QByteArray>
#include <cstdlib>
#include <ctime>

class TScopedLocalZone {
public:
    explicit TScopedLocalZone(const char* zone)
        : FHad(std::getenv("TZ") != nullptr)
        , FOld(FHad ? QByteArray(std::getenv("TZ")) : QByteArray())
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TScopedLocalZone()
    {
        if (FHad)
            setenv("TZ", FOld.constData(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TScopedLocalZone(const TScopedLocalZone&) = delete;
    TScopedLocalZone& operator=(const TScopedLocalZone&) = delete;

private:
    bool FHad;
    QByteArray FOld;
};
