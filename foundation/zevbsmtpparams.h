// The mail settings of a profile or of the work settings' defaults: a saved server, or its own
// connection settings.
#pragma once
#include "zevbservers.h"
#include "zevxmlobject.h"

class TZEVBSMTPParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QByteArray SMTPServerID MEMBER SMTPServerID)
    Q_PROPERTY(TZEVBSMTPConnectionParams* SMTPConnectionParams READ GetSMTPConnectionParams)
public:
    explicit TZEVBSMTPParams(QObject* parent = nullptr)
        : TZEVXMLObject(parent), FSMTPConnectionParams(new TZEVBSMTPConnectionParams(this))
    {
    }
    TZEVBSMTPConnectionParams* GetSMTPConnectionParams() const { return FSMTPConnectionParams; }

    QByteArray SMTPServerID; // saved server; empty: own settings

private:
    TZEVBSMTPConnectionParams* FSMTPConnectionParams;
};
