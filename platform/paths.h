// Windows-form paths inside the suite, POSIX paths at the system boundary.
// Drive C: is "/"; other drive letters map through a table (empty by default); UNC paths map to
// <network root>/<server>/<share>/... (ZEVB_NETWORK_ROOT, default /mnt/net); the long-path
// prefixes \\?\ and \\?\UNC\ are dropped.
#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>

namespace zevb::platform {

// A leading drive "X:" (ASCII letter): the only ":" of a Windows-form path that is not part of
// a name.
bool HasDrivePrefix(const QString& path);

// Whether a name from outside (an archive, a catalog, a listing, a plug-in; "\" or "/"
// separated) stays below the folder it is joined to: empty and "." steps are nothing, a ".."
// step, NUL, CR or LF refuse it. step is called with each other step in order, until the name
// is refused.
template <typename TStep>
bool ForEachStepBelow(QStringView name, TStep&& step)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const char16_t c = i < name.size() ? name.at(i).unicode() : u'/';
        if (c == 0 || c == u'\r' || c == u'\n')
            return false;
        if (c != u'\\' && c != u'/')
            continue;
        const QStringView part = name.mid(start, i - start);
        start = i + 1;
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..")
            return false;
        step(part);
    }
    return true;
}
// The same, the other steps (when asked for) gathered in steps.
bool NameStaysBelow(QStringView name, QList<QStringView>* steps = nullptr);

// The POSIX path of a Windows-form path; empty when it cannot be mapped (a drive with no
// table entry, a relative path stays relative with "/" separators).
QString NativePath(const QString& windowsPath);
// The Windows form of a POSIX path: "/a/b" gives "C:\a\b"; paths under the network root become
// UNC, paths under a mapped drive's folder that drive; a relative path that starts like a drive
// ("a:b") gets ".\" in front. Empty when the path holds a "\", which the Windows form cannot
// express (see IsExpressiblePath).
QString WindowsPath(const QString& posixPath);

// False for a POSIX path or name that holds "\": such a file is skipped, never mangled.
bool IsExpressiblePath(const QString& posixPath);
// Reports a skipped file whose name cannot be expressed: to the installed handler (a job routes
// it to its log as a warning), else as a Qt warning. The handler is process-wide.
void ReportUnsupportedName(const QString& posixPath);
void SetUnsupportedNameHandler(std::function<void(const QString& posixPath)> handler);

// The file-system bytes of a Windows-form path (NativePath, encoded for the system calls).
QByteArray NativePathBytes(const QString& windowsPath);

// The drive table: letter (A-Z, either case) -> POSIX folder. An empty folder removes the entry.
void SetDriveMapping(QChar letter, const QString& posixFolder);
QString DriveMapping(QChar letter);
QString NetworkRoot();

} // namespace zevb::platform
