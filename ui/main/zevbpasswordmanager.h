// The main program's password manager object: made at start-up, freed at shut-down. The
// remembered archive passwords themselves live in each profile's archive list.
#pragma once
#include <QObject>

class TZEVBPasswordManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
