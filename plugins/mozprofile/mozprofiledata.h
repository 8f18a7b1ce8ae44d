// The applications and parts of the Mozilla-family profile plug-in: which application a plug-in
// item means, where its profiles live, how profiles.ini and the older registry.dat name them, and
// which files make up each part of a profile. Paths are in Windows form.
#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TPluginFileList;
class TZEVCustomPluginApplication;

namespace mozprofile {

// The parts in the order used everywhere.
enum TMozPart : int {
    mpMailFolders, mpSettings, mpBookmarks, mpAddressBooks, mpExtensions, mpCertificates,
    mpSavedPasswords, mpSavedForms, mpCookies, mpHistory, mpOtherFiles, mpCount
};

struct TMozPartInfo {
    const char* Key;         // MOZBM
    const char* DisplayName; // Bookmarks
    int ImageIndex;
    const char* FlagName;    // property of TZEVMozProfileParams
};
const TMozPartInfo& PartInfo(int part);
// Key + "_" + display name + "\": the folder of the part's files in the exchange list.
QString PartStoragePrefix(int part);

struct TMozApplication {
    int Number = 0;              // 0: no application
    QByteArray PartID;           // PLUGINPART_FFOX
    QString DisplayName;         // Mozilla Firefox
    QList<int> Parts;            // offered parts, in part order
    QStringList HomeFolders;     // candidate roots below the home folder (POSIX, relative)
    QStringList AppDataFolders;  // candidate roots below the application-data folder
};
// The application of a plug-in part identifier (compared exactly); Number 0 for any other.
TMozApplication ApplicationByPartID(const QByteArray& partID);
QList<QByteArray> ApplicationPartIDs();

// The first existing candidate folder (home candidates first), with a trailing backslash;
// empty when none exists.
QString ProfileRoot(const TMozApplication& app);

// Result of ProfileNames when registry.dat exists but cannot be read.
constexpr int kProfilesUnreadable = 133;
// The profile names below root (Windows form, trailing backslash) in file order; 0 or 133.
int ProfileNames(const QString& root, QStringList& names);
// The folder (Windows form, trailing backslash) of the profile called name; empty when unknown.
QString ProfileFolder(const QString& root, const QString& name);

// profiles.ini: "Profile*" sections in file order with their Name; the folder of a name.
QStringList ProfileNamesFromIni(const QByteArray& ini);
QString ProfileFolderFromIni(const QByteArray& ini, const QString& root, const QString& name);

// registry.dat: the profile nodes in walk order. The walk checks every offset against the data,
// bounds its steps and visits no node twice, so damaged data ends it early.
struct TRegistryProfile {
    QString Name;
    QString Folder;
};
QList<TRegistryProfile> ReadRegistryProfiles(const QByteArray& data);

// Adds the files of one part of the profile folder to list (its RootPath is set to the folder).
void CollectPartFiles(TZEVCustomPluginApplication& scanner, int part, const QString& profileFolder,
                      TPluginFileList& list);

} // namespace mozprofile
