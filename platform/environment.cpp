/*
 * Looks up variables by Windows rules and expands "%NAME%" in text. A lookup tries the exact name,
 * then one differing in case, then the folders that MappedFolder derives from the home folder, the
 * XDG variables and the temporary folder. Expansion goes through the same lookup for each name it
 * finds.
 */
#include "environment.h"

#include "paths.h"

#include <QDir>
#include <QProcessEnvironment>

namespace zevb::platform {

namespace {

QString XdgFolder(const char* variable, const char* fallback)
{
    const QString set = qEnvironmentVariable(variable);
    // A relative path is treated as if the variable were not set.
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return set;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

bool MappedFolder(const QString& name, QString& value)
{
    const QString upper = name.toUpper();
    if (upper == QLatin1String("USERPROFILE"))
        value = WindowsPath(QDir::homePath());
    else if (upper == QLatin1String("HOMEDRIVE"))
        value = QStringLiteral("C:");
    else if (upper == QLatin1String("HOMEPATH"))
        value = WindowsPath(QDir::homePath()).mid(2);
    else if (upper == QLatin1String("APPDATA"))
        value = WindowsPath(XdgFolder("XDG_CONFIG_HOME", ".config"));
    else if (upper == QLatin1String("LOCALAPPDATA"))
        value = WindowsPath(XdgFolder("XDG_DATA_HOME", ".local/share"));
    else if (upper == QLatin1String("TEMP") || upper == QLatin1String("TMP"))
        value = WindowsPath(QDir::tempPath());
    else if (upper == QLatin1String("USERNAME"))
        value = qEnvironmentVariable("USER");
    else
        return false;
    // A known name with an empty result counts as not found, such as USERNAME when USER is not
    // set.
    return !value.isEmpty();
}

} // namespace

bool WindowsEnvironmentValue(const QString& name, QString& value)
{
    if (name.isEmpty())
        return false;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A variable that is set but empty still wins here, so its mapped folder is not used.
    if (env.contains(name)) {
        value = env.value(name);
        return true;
    }
    const QStringList keys = env.keys();
    for (const QString& key : keys)
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            value = env.value(key);
            return true;
        }
    return MappedFolder(name, value);
}

QString ExpandWindowsEnvironment(const QString& text)
{
    QString out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('%'), pos);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            out += text.mid(pos);
            break;
        }
        out += text.mid(pos, open - pos);
        QString value;
        if (WindowsEnvironmentValue(text.mid(open + 1, close - open - 1), value)) {
            out += value;
            pos = close + 1;
        } else {
            // Not a variable: keep the first "%" and look again from the second one.
            out += text.mid(open, close - open);
            // The second "%" may open the next name: in "%a%TEMP%" with no variable a, "%a" is
            // copied and the search goes on at "%TEMP%". Inserted values are not scanned again.
            pos = close;
        }
    }
    return out;
}

} // namespace zevb::platform
