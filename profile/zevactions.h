// Actions run before, after and on error of a job. Params lines by ActionID:
//   ZEVACTION_PROGRAMRUN    0 program, 1 parameters, 2 wait ("1"/"0"), 3 capture output ("1"/"0")
//   ZEVACTION_PROGRAMCLOSE  0 programs to close, 1 force
//   ZEVACTION_SERVICESTART/STOP/PAUSE/RESTART  0 service name, 1 display name
//   ZEVACTION_WAIT          0 seconds
//   ZEVACTION_SYSTEMSHUTDOWN/HIBERNATE/RESTART, ZEVACTION_NONE  none
// Flags and numbers are read as integers (not a number: 0); a flag is set when above 0. The
// program and its parameters are kept as entered; whoever runs them does so without a shell.
#pragma once
#include "zevxmlitems.h"
#include "zevxmlobject.h"

class TZEVAction : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QByteArray ActionID MEMBER ActionID)
    Q_PROPERTY(bool Enabled MEMBER Enabled)
    Q_PROPERTY(TZEVXMLList* Params READ GetParams)
public:
    explicit TZEVAction(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}

    QByteArray ActionID = "ZEVACTION_NONE";
    bool Enabled = true;
    TZEVXMLList* GetParams() const { return FParams; }

    // Line index of Params; empty when there are fewer lines.
    QString GetParam(int index) const;
    // Appends empty lines until line index exists, then sets it.
    void SetParam(int index, const QString& value);

    QString GetProgramPath() const { return GetParam(0); }
    void SetProgramPath(const QString& value) { SetParam(0, value); }
    QString GetProgramParameters() const { return GetParam(1); }
    void SetProgramParameters(const QString& value) { SetParam(1, value); }
    bool GetWaitForProgram() const { return GetFlag(2); }
    void SetWaitForProgram(bool value) { SetFlag(2, value); }
    bool GetCaptureOutput() const { return GetFlag(3); }
    void SetCaptureOutput(bool value) { SetFlag(3, value); }
    QString GetServiceName() const { return GetParam(0); }
    void SetServiceName(const QString& value) { SetParam(0, value); }
    QString GetServiceDisplayName() const { return GetParam(1); }
    void SetServiceDisplayName(const QString& value) { SetParam(1, value); }
    int GetWaitSeconds() const { return GetNumber(0); }
    void SetWaitSeconds(int value) { SetParam(0, QString::number(value)); }
    QString GetProgramsToClose() const { return GetParam(0); }
    void SetProgramsToClose(const QString& value) { SetParam(0, value); }
    bool GetForceClose() const { return GetFlag(1); }
    void SetForceClose(bool value) { SetFlag(1, value); }

    // "RUN PROGRAM", "CLOSE PROGRAMS", "START SERVICE <name>", "WAIT", "SHUTDOWN WINDOWS", ...;
    // empty for ZEVACTION_NONE and unknown identifiers.
    QString GetDescription(bool details) const;

private:
    int GetNumber(int index) const;
    bool GetFlag(int index) const { return GetNumber(index) > 0; }
    void SetFlag(int index, bool value) { SetParam(index, value ? QStringLiteral("1") : QStringLiteral("0")); }

    TZEVXMLList* FParams = new TZEVXMLList(this);
};

class TZEVActions : public TZEVXMLItems<TZEVAction> {
    Q_OBJECT
public:
    using TZEVXMLItems::TZEVXMLItems;
};
