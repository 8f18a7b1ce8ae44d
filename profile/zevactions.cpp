#include "zevactions.h"

QString TZEVAction::GetParam(int index) const
{
    return index >= 0 && index < FParams->Count() ? FParams->Strings(index) : QString();
}

void TZEVAction::SetParam(int index, const QString& value)
{
    if (index < 0)
        return;
    // Padding keeps later lines at their index: setting index 3 on an empty list adds four empty
    // lines, then fills the last.
    while (FParams->Count() <= index)
        FParams->Add(QString());
    FParams->SetStrings(index, value);
}

int TZEVAction::GetNumber(int index) const
{
    bool ok = false;
    // Empty text, words and numbers too large for int fail the conversion and give 0, which
    // GetFlag reads as not set.
    const int value = GetParam(index).trimmed().toInt(&ok);
    return ok ? value : 0;
}

QString TZEVAction::GetDescription(bool details) const
{
    const QByteArray& id = ActionID;
    if (id == "ZEVACTION_PROGRAMRUN") {
        QString text = QStringLiteral("RUN PROGRAM");
        if (details) {
            text += QLatin1Char(' ') + GetProgramPath() + QStringLiteral(" PARAMETERS ") + GetProgramParameters();
            if (GetWaitForProgram())
                text += QStringLiteral(" WAIT");
        }
        return text;
    }
    if (id == "ZEVACTION_PROGRAMCLOSE") {
        QString text = QStringLiteral("CLOSE PROGRAMS");
        if (details) {
            text += QLatin1Char(' ') + GetProgramsToClose();
            if (GetForceClose())
                text += QStringLiteral(" FORCE");
        }
        return text;
    }
    static const struct {
        const char* Id;
        const char* Text;
    } kPrefixed[] = {
        {"ZEVACTION_SERVICESTART", "START SERVICE "},
        {"ZEVACTION_SERVICESTOP", "STOP SERVICE "},
        {"ZEVACTION_SERVICEPAUSE", "PAUSE SERVICE "},
        {"ZEVACTION_SERVICERESTART", "RESTART SERVICE "},
        {"ZEVACTION_SYSTEMSHUTDOWN", "SHUTDOWN WINDOWS"},
        {"ZEVACTION_SYSTEMHIBERNATE", "HIBERNATE WINDOWS"},
        {"ZEVACTION_SYSTEMRESTART", "RESTART WINDOWS"},
    };
    for (const auto& entry : kPrefixed)
        if (id == entry.Id) {
            QString text = QLatin1String(entry.Text);
            // Service texts end in a space for the name, which is added whatever details says.
            if (id.startsWith("ZEVACTION_SERVICE"))
                text += GetServiceDisplayName();
            return text;
        }
    if (id == "ZEVACTION_WAIT") {
        QString text = QStringLiteral("WAIT");
        if (details)
            text += QLatin1Char(' ') + QString::number(GetWaitSeconds()) + QStringLiteral(" SECONDS");
        return text;
    }
    return {};
}
