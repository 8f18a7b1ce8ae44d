// The parameter objects of a profile and its items: file masks, filters, folder, registry,
// synchronisation, encryption and disc settings. All are persisted by their published properties;
// property and enumeration names are the file format.
#pragma once
#include "zevbservers.h"
#include "zevbsmtpparams.h"
#include "zevfilemasks.h"
#include "zevftpdefs.h"
#include "zevxmlitems.h"
#include "zevxmlobject.h"
#include "zvbdefs.h"

#include <QObject>
#include <QString>
#include <functional>

// A forward declaration is enough, since this header only passes pointers to it.
class TBackupSet;

namespace zevbfilterdefs {
Q_NAMESPACE
enum TZEVBValueRelationShip {
    // The order counts as well as the names: GetDescription hands RelationText the number, from 0
    // for valueNotEqual to 5 for valueBiggerOrEqual.
    valueNotEqual, valueEqual, valueSmaller, valueSmallerOrEqual, valueBigger, valueBiggerOrEqual
};
// Registers the names with Qt's meta-object system, so that a value can be turned into its name
// and back.
Q_ENUM_NS(TZEVBValueRelationShip)
} // namespace zevbfilterdefs
using namespace zevbfilterdefs;

// ---- variable expansion -------------------------------------------------------------------------
// The open-profile controller installs its variable expansion while it exists; without one texts
// stay unchanged. Profile may be nullptr.
using TZEVBVariableExpander = std::function<QString(const QString& text, const TBackupSet* profile)>;
// There is one expander for the whole program, and a new one replaces the old. Pass an empty
// function before objects captured by the expander go away, because the stored function otherwise
// lives on until the program ends.
void SetProfileVariableExpander(TZEVBVariableExpander expander);
// Runs the expander on each call and keeps no result, so the same text can expand differently
// later.
QString ExpandProfileVariables(const QString& text, const TBackupSet* profile);

// ---- path text (Windows form) ---------------------------------------------------------------------
// The position of the extension's "." (the last ".", no "\\" or ":" after it), -1 when none.
qsizetype FileExtPos(const QString& path);
// The extension replaced by ext (which starts with "."), or ext appended when there is none.
QString ChangeFileExt(const QString& path, const QString& ext);
// path with a leading "/".
QString EnsureLeadingSlash(const QString& path);
// "ftp://" + host + path with a leading "/".
QString FTPLocationText(const TZEVFTPConnectionParams* connection, const QString& path);
// The name after the last "\\" or ":".
QString ExtractFileName(const QString& path);

// ---- masks ---------------------------------------------------------------------------------------
// ---- filters -------------------------------------------------------------------------------------
class TBackupFilterItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(bool FilterFiles MEMBER FilterFiles)
    Q_PROPERTY(bool FilterFolders MEMBER FilterFolders)
    Q_PROPERTY(bool MasksEnabled MEMBER MasksEnabled)
    Q_PROPERTY(TZEVFileMaskCollection* Masks READ GetMasks)
    Q_PROPERTY(bool AttributesEnabled MEMBER AttributesEnabled)
    Q_PROPERTY(bool AttributeHidden MEMBER AttributeHidden)
    Q_PROPERTY(bool AttributeReadOnly MEMBER AttributeReadOnly)
    Q_PROPERTY(bool AttributeSystem MEMBER AttributeSystem)
    Q_PROPERTY(bool AttributeCompressed MEMBER AttributeCompressed)
    Q_PROPERTY(bool AttributeEncrypted MEMBER AttributeEncrypted)
    Q_PROPERTY(bool AttributeNotIndexed MEMBER AttributeNotIndexed)
    Q_PROPERTY(bool AttributeOffline MEMBER AttributeOffline)
    Q_PROPERTY(bool AttributeTemporary MEMBER AttributeTemporary)
    Q_PROPERTY(bool AttributeReparsePoint MEMBER AttributeReparsePoint)
    Q_PROPERTY(bool AttributeSparseFile MEMBER AttributeSparseFile)
    Q_PROPERTY(bool SizeFilterEnabled MEMBER SizeFilterEnabled)
    Q_PROPERTY(zevbfilterdefs::TZEVBValueRelationShip SizeFilter1RelationShip MEMBER SizeFilter1RelationShip)
    Q_PROPERTY(qint64 SizeFilter1Size MEMBER SizeFilter1Size)
    Q_PROPERTY(bool SizeFilter2Enabled MEMBER SizeFilter2Enabled)
    Q_PROPERTY(zevbfilterdefs::TZEVBValueRelationShip SizeFilter2RelationShip MEMBER SizeFilter2RelationShip)
    Q_PROPERTY(qint64 SizeFilter2Size MEMBER SizeFilter2Size)
    Q_PROPERTY(bool DateFilterEnabled MEMBER DateFilterEnabled)
    Q_PROPERTY(bool DateFilterFixedDate MEMBER DateFilterFixedDate)
    Q_PROPERTY(zevbfilterdefs::TZEVBValueRelationShip DateFilter1RelationShip MEMBER DateFilter1RelationShip)
    Q_PROPERTY(int DateFilter1FileDate MEMBER DateFilter1FileDate)
    Q_PROPERTY(int DateFilter1Days MEMBER DateFilter1Days)
    Q_PROPERTY(bool DateFilter2Enabled MEMBER DateFilter2Enabled)
    Q_PROPERTY(zevbfilterdefs::TZEVBValueRelationShip DateFilter2RelationShip MEMBER DateFilter2RelationShip)
    Q_PROPERTY(int DateFilter2FileDate MEMBER DateFilter2FileDate)
    Q_PROPERTY(int DateFilter2Days MEMBER DateFilter2Days)
public:
    // Creates the mask collection with this item as its parent.
    explicit TBackupFilterItem(QObject* parent = nullptr);
    // The Masks property has no setter: the collection is filled in place and never exchanged. The
    // caller does not own it.
    TZEVFileMaskCollection* GetMasks() const { return FMasks; }
    // The readable form of the filter ("Files:  Mask: *.txt").
    QString GetDescription() const;

    // This switch and FilterFolders choose the kinds of entry the filter is about and are
    // independent of each other. The default is a filter for files alone.
    bool FilterFiles = true;
    bool FilterFolders = false;
    // While off, the masks stay in the collection and are only left out of the description.
    bool MasksEnabled = false;
    // Main switch for the ten attribute flags below, which keep their values while it is off. The
    // description joins the set flags with "and".
    bool AttributesEnabled = false;
    bool AttributeHidden = false;
    bool AttributeReadOnly = false;
    bool AttributeSystem = false;
    bool AttributeCompressed = false;
    bool AttributeEncrypted = false;
    bool AttributeNotIndexed = false;
    bool AttributeOffline = false;
    bool AttributeTemporary = false;
    bool AttributeReparsePoint = false;
    bool AttributeSparseFile = false;
    // Main switch for both size conditions; SizeFilter2Enabled has no effect on the description
    // without it.
    bool SizeFilterEnabled = false;
    TZEVBValueRelationShip SizeFilter1RelationShip = valueNotEqual;
    // In bytes. A range takes both conditions: valueBigger with 1048576 here and valueSmaller with
    // 10485760 in the second pair describe sizes between 1 MiB and 10 MiB.
    qint64 SizeFilter1Size = 0;
    bool SizeFilter2Enabled = false;
    TZEVBValueRelationShip SizeFilter2RelationShip = valueNotEqual;
    qint64 SizeFilter2Size = 0;
    bool DateFilterEnabled = false;
    // Chooses which pair of values counts in the description: the FileDate fields when true, the
    // Days fields when false. Both pairs are stored, so switching back and forth loses nothing.
    bool DateFilterFixedDate = false;
    TZEVBValueRelationShip DateFilter1RelationShip = valueNotEqual;
    // The date sits in the high word: midnight on 15 March 2024 is ((44 << 9) | (3 << 5) | 15) <<
    // 16 = 1483669504, where 44 is the year less 1980.
    int DateFilter1FileDate = 0; // DOS date-time
    int DateFilter1Days = 0;
    // Joined to the first date condition with "and", and described only while DateFilterEnabled is
    // set too.
    bool DateFilter2Enabled = false;
    TZEVBValueRelationShip DateFilter2RelationShip = valueNotEqual;
    int DateFilter2FileDate = 0;
    int DateFilter2Days = 0;

private:
    // Set by the constructor and not changed afterwards, so GetMasks needs no null test.
    TZEVFileMaskCollection* FMasks;
};

// A list of filters with one switch for the whole list. The switch is published beside the items,
// so a list that is turned off can keep its filters through a save and a load.
class TBackupFilterCollection : public TZEVXMLItems<TBackupFilterItem> {
    Q_OBJECT
    Q_PROPERTY(bool FiltersEnabled MEMBER FiltersEnabled)
public:
    using TZEVXMLItems::TZEVXMLItems;
    // Adding an item does not set this; code that creates a filter must turn the list on itself.
    bool FiltersEnabled = false;
};

// Bundles the include and exclude filters with the lists of excluded files and folders. Folder
// items and remote sources each create a set of their own, and a scan can combine an item's set
// with the profile's through TZEVBFilterOptionsList.
class TBackupFilterOptions : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(TBackupFilterCollection* IncludeFilters READ GetIncludeFilters)
    Q_PROPERTY(TBackupFilterCollection* ExcludeFilters READ GetExcludeFilters)
    Q_PROPERTY(bool FullPathExcludeFiltersEnabled MEMBER FullPathExcludeFiltersEnabled)
    Q_PROPERTY(TZEVFileMaskCollection* ExcludeFiles READ GetExcludeFiles)
    Q_PROPERTY(TZEVFileMaskCollection* ExcludeFolders READ GetExcludeFolders)
public:
    explicit TBackupFilterOptions(QObject* parent = nullptr);
    // Adds nothing, unlike GetFirstIncludeFilter, so this is the getter to use for testing whether
    // filters exist.
    TBackupFilterCollection* GetIncludeFilters() const { return FIncludeFilters; }
    TBackupFilterCollection* GetExcludeFilters() const { return FExcludeFilters; }
    TZEVFileMaskCollection* GetExcludeFiles() const { return FExcludeFiles; }
    TZEVFileMaskCollection* GetExcludeFolders() const { return FExcludeFolders; }

    // The first filter of the collection; one with the defaults is added when it is empty.
    TBackupFilterItem* GetFirstIncludeFilter();
    // Not const, as it may add an item; do not call it just to look.
    TBackupFilterItem* GetFirstExcludeFilter();
    void AfterLoad() {}

    // Starts on, whereas FiltersEnabled of both collections starts off.
    bool FullPathExcludeFiltersEnabled = true;
    // No property carries it, so it has to be set again on every newly created object.
    bool SingleFilterMode = false; // not stored

private:
    // These four are created in the constructor with this object as parent and are never replaced.
    // Pointers from the getters stay valid as long as this object lives.
    TBackupFilterCollection* FIncludeFilters;
    TBackupFilterCollection* FExcludeFilters;
    TZEVFileMaskCollection* FExcludeFiles;
    TZEVFileMaskCollection* FExcludeFolders;
};

// ---- parameter objects of items ------------------------------------------------------------------
class TZEVFolderParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QString Path READ GetPath WRITE SetPath)
    Q_PROPERTY(bool IsUNCPath MEMBER IsUNCPath)
    Q_PROPERTY(bool NetLogin MEMBER NetLogin)
    Q_PROPERTY(bool NetLoginTryCurrent MEMBER NetLoginTryCurrent)
    Q_PROPERTY(QByteArray NetUserName MEMBER NetUserName)
    Q_PROPERTY(QByteArray NetPasswordEnc MEMBER NetPasswordEnc)
    Q_PROPERTY(zvbdefs::TZEVFileType FileType MEMBER FileType)
    Q_PROPERTY(QString CustomPath MEMBER CustomPath)
    Q_PROPERTY(bool StoreFullPath MEMBER StoreFullPath)
    Q_PROPERTY(bool SubFolders MEMBER SubFolders)
    Q_PROPERTY(bool DeleteSubFolders MEMBER DeleteSubFolders)
    Q_PROPERTY(bool DeleteMainFolder MEMBER DeleteMainFolder)
    Q_PROPERTY(bool IncludeProfileFilters MEMBER IncludeProfileFilters)
    Q_PROPERTY(TBackupFilterOptions* FilterOptions READ GetFilterOptionsForXML)
public:
    explicit TZEVFolderParams(QObject* parent = nullptr);

    // Returns the text as it was set, with variables unexpanded. This form is the one stored, so
    // variables survive a save and can expand differently at the next load.
    const QString& GetPath() const { return FPath; }
    // Stores the path and its expanded form RealPath.
    void SetPath(const QString& value);
    // Ignores OmitFilterOptions, so program code gets the options even while they are kept out of
    // the XML.
    TBackupFilterOptions* GetFilterOptions() const { return FFilterOptions; }
    // Deciphers on each call; the object keeps no plain copy of the password.
    QString GetNetPassword() const { return DecipherStoredPassword(NetPasswordEnc); }
    void SetNetPassword(const QString& value) { NetPasswordEnc = EncipherStoredPassword(value); }

    // Filled by SetPath, which also runs when the Path property is loaded. It is empty until then,
    // and a value assigned directly lasts only until the next SetPath.
    QString RealPath; // not stored
    bool IsUNCPath = false;
    bool NetLogin = false;
    bool NetLoginTryCurrent = true;
    QByteArray NetUserName;
    // Holds the enciphered form. Change it through SetNetPassword, because GetNetPassword
    // deciphers whatever stands here.
    QByteArray NetPasswordEnc;
    TZEVFileType FileType = ftFolder;
    QString CustomPath;
    bool StoreFullPath = true;
    bool SubFolders = true;
    bool DeleteSubFolders = true;
    bool DeleteMainFolder = false;
    // Independent of the item's own FilterOptions: an item may use the profile's filters, its own,
    // both or neither.
    bool IncludeProfileFilters = true;
    // While set, the filter options are left out of the XML (a single-file item being saved).
    bool OmitFilterOptions = false;

private:
    // Serves only the FilterOptions property; it can be private because the accessors moc
    // generates are members of the class. Clear OmitFilterOptions after saving, or a later load
    // through this property finds a null object.
    TBackupFilterOptions* GetFilterOptionsForXML() const { return OmitFilterOptions ? nullptr : FFilterOptions; }
    // Private so that a new path must go through SetPath and RealPath follows it.
    QString FPath;
    TBackupFilterOptions* FFilterOptions;
};

// A plain record of one registry item. Every field is published and thus stored, and nothing is
// checked or derived when a field is set.
class TZEVRegistryParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QString Key MEMBER Key)
    Q_PROPERTY(QString CustomKey MEMBER CustomKey)
    Q_PROPERTY(bool SubKeys MEMBER SubKeys)
    Q_PROPERTY(bool SaveReg MEMBER SaveReg)
    Q_PROPERTY(zvbdefs::TZEVFileType FileType MEMBER FileType)
    Q_PROPERTY(QString ValueName MEMBER ValueName)
public:
    explicit TZEVRegistryParams(QObject* parent = nullptr) : TZEVXMLObject(parent) {}
    QString Key;
    QString CustomKey;
    // Off by default, unlike SubFolders of the folder and remote sources.
    bool SubKeys = false;
    bool SaveReg = false;
    // Shares its enumeration with folder and remote items, so a change to TZEVFileType affects the
    // stored form of all of them.
    TZEVFileType FileType = ftFolder;
    QString ValueName;
};

// A plain record of the synchronisation settings. The fields ending in NoCat are a second set with
// values of their own: changing SyncCopyLR leaves SyncCopyLRNoCat as it is. Nothing here keeps
// related fields in step, so code that changes one has to set the others it belongs with.
class TZEVSyncParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(zvbdefs::TZEVBSyncType SyncType MEMBER SyncType)
    Q_PROPERTY(bool UseSyncCatalog MEMBER UseSyncCatalog)
    Q_PROPERTY(bool SyncUpdateLR MEMBER SyncUpdateLR)
    Q_PROPERTY(bool SyncUpdateRL MEMBER SyncUpdateRL)
    Q_PROPERTY(bool SyncCopyLR MEMBER SyncCopyLR)
    Q_PROPERTY(bool SyncCopyRL MEMBER SyncCopyRL)
    Q_PROPERTY(bool SyncDeleteLR MEMBER SyncDeleteLR)
    Q_PROPERTY(bool SyncDeleteRL MEMBER SyncDeleteRL)
    Q_PROPERTY(zvbdefs::TZEVBCopyPolicy CopyPolicyLeftChanged MEMBER CopyPolicyLeftChanged)
    Q_PROPERTY(zvbdefs::TZEVBCopyPolicy CopyPolicyRightChanged MEMBER CopyPolicyRightChanged)
    Q_PROPERTY(bool SyncUpdateBothChanged MEMBER SyncUpdateBothChanged)
    Q_PROPERTY(zvbdefs::TZEVBCopyPolicy CopyPolicyBothChanged MEMBER CopyPolicyBothChanged)
    Q_PROPERTY(bool SyncUpdateNoCat MEMBER SyncUpdateNoCat)
    Q_PROPERTY(bool SyncCopyLRNoCat MEMBER SyncCopyLRNoCat)
    Q_PROPERTY(bool SyncCopyRLNoCat MEMBER SyncCopyRLNoCat)
    Q_PROPERTY(bool SyncDeleteLRNoCat MEMBER SyncDeleteLRNoCat)
    Q_PROPERTY(bool SyncDeleteRLNoCat MEMBER SyncDeleteRLNoCat)
    Q_PROPERTY(zvbdefs::TZEVBCopyPolicy CopyPolicyNoCat MEMBER CopyPolicyNoCat)
    Q_PROPERTY(uint SyncIgnoreModifiedSecDiff MEMBER SyncIgnoreModifiedSecDiff)
    Q_PROPERTY(qint64 SyncIgnoreSizeDiff MEMBER SyncIgnoreSizeDiff)
    Q_PROPERTY(bool OverWriteReadOnlyFiles MEMBER OverWriteReadOnlyFiles)
public:
    explicit TZEVSyncParams(QObject* parent = nullptr) : TZEVXMLObject(parent) {}
    TZEVBSyncType SyncType = syncLocalLocal;
    bool UseSyncCatalog = true;
    bool SyncUpdateLR = true;
    bool SyncUpdateRL = true;
    bool SyncCopyLR = true;
    bool SyncCopyRL = true;
    // The delete switches start off in both directions and in both sets, while the copy and update
    // switches start on.
    bool SyncDeleteLR = false;
    bool SyncDeleteRL = false;
    // The defaults follow the changed side: optCopyLR for left, optCopyRL for right, and
    // optCopyNewer when both changed.
    TZEVBCopyPolicy CopyPolicyLeftChanged = optCopyLR;
    TZEVBCopyPolicy CopyPolicyRightChanged = optCopyRL;
    bool SyncUpdateBothChanged = true;
    TZEVBCopyPolicy CopyPolicyBothChanged = optCopyNewer;
    bool SyncUpdateNoCat = true;
    bool SyncCopyLRNoCat = true;
    bool SyncCopyRLNoCat = true;
    bool SyncDeleteLRNoCat = false;
    bool SyncDeleteRLNoCat = false;
    TZEVBCopyPolicy CopyPolicyNoCat = optCopyNewer;
    // Unsigned, so a negative tolerance cannot be held; the default of 0 ignores no difference.
    uint SyncIgnoreModifiedSecDiff = 0;
    // 64 bits wide, so it can hold differences beyond 4 GiB.
    qint64 SyncIgnoreSizeDiff = 0;
    bool OverWriteReadOnlyFiles = false;
};

// ---- parameter objects of the profile ------------------------------------------------------------
class TZEVEncryptionParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QByteArray PasswordEnc MEMBER PasswordEnc)
    Q_PROPERTY(bool SavePassword MEMBER SavePassword)
    Q_PROPERTY(bool DeleteOriginalFiles MEMBER DeleteOriginalFiles)
    Q_PROPERTY(zvbdefs::TZEVShredMode SchredMode MEMBER SchredMode)
public:
    explicit TZEVEncryptionParams(QObject* parent = nullptr) : TZEVXMLObject(parent) {}
    QString GetPassword() const { return DecipherStoredPassword(PasswordEnc); }
    // Replaces PasswordEnc as a whole and leaves SavePassword alone; the caller decides on that
    // flag separately.
    void SetPassword(const QString& value) { PasswordEnc = EncipherStoredPassword(value); }

    QByteArray PasswordEnc;
    bool SavePassword = false;
    bool DeleteOriginalFiles = false;
    // Keep the spelling: the property name is part of the file format, and settings stored under
    // the old name would no longer be found after a rename.
    TZEVShredMode SchredMode = shredSimple;
};

// A plain record of the disc settings, all of them stored. The fields do not influence one another
// here: EraseFull can be set while EraseDisc is off.
class TZEVBCDRWParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QByteArray DriveLetter MEMBER DriveLetter)
    Q_PROPERTY(int WriteSpeed MEMBER WriteSpeed)
    Q_PROPERTY(bool ImportSessions MEMBER ImportSessions)
    Q_PROPERTY(bool FinalizeDisc MEMBER FinalizeDisc)
    Q_PROPERTY(bool EjectAfter MEMBER EjectAfter)
    Q_PROPERTY(bool EraseDisc MEMBER EraseDisc)
    Q_PROPERTY(bool EraseFull MEMBER EraseFull)
    Q_PROPERTY(int EraseSpeed MEMBER EraseSpeed)
public:
    explicit TZEVBCDRWParams(QObject* parent = nullptr) : TZEVXMLObject(parent) {}
    // A byte string, not a single character, so it can also be empty, as it is at first.
    QByteArray DriveLetter;
    int WriteSpeed = 0;
    bool ImportSessions = true;
    bool FinalizeDisc = false;
    bool EjectAfter = true;
    bool EraseDisc = false;
    bool EraseFull = false;
    int EraseSpeed = 0;
};

// ---- remote sources ------------------------------------------------------------------------------
// What FTP and remote-workstation sources share: subfolders, filters and the connection settings.
class TZEVRemoteSourceParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(bool SubFolders MEMBER SubFolders)
    Q_PROPERTY(bool IncludeProfileFilters MEMBER IncludeProfileFilters)
    Q_PROPERTY(TBackupFilterOptions* FilterOptions READ GetFilterOptions)
public:
    // Creates the filter options and the connection settings, so both derived classes start with a
    // complete set.
    explicit TZEVRemoteSourceParams(QObject* parent = nullptr);
    TBackupFilterOptions* GetFilterOptions() const { return FFilterOptions; }
    // Not published here. Each derived class publishes this same object under a property name of
    // its own, which keeps the two XML forms apart while the code is shared.
    TZEVFTPConnectionParams* ConnectionParams() const { return FConnectionParams; }

    bool SubFolders = true;
    bool IncludeProfileFilters = true;

private:
    TBackupFilterOptions* FFilterOptions;
    TZEVFTPConnectionParams* FConnectionParams;
};

// Adds the server, path and file type of an FTP source to the shared settings.
class TZEVFTPParams : public TZEVRemoteSourceParams {
    Q_OBJECT
    Q_PROPERTY(QByteArray FTPServerID MEMBER FTPServerID)
    Q_PROPERTY(TZEVFTPConnectionParams* FTPConnectionParams READ GetFTPConnectionParams)
    Q_PROPERTY(QString FTPPath MEMBER FTPPath)
    Q_PROPERTY(zvbdefs::TZEVFileType FTPFileType MEMBER FTPFileType)
public:
    explicit TZEVFTPParams(QObject* parent = nullptr) : TZEVRemoteSourceParams(parent) {}
    // Returns the base class's object; there is no second set of settings to keep in step.
    TZEVFTPConnectionParams* GetFTPConnectionParams() const { return ConnectionParams(); }

    QByteArray FTPServerID; // saved server; empty: own settings
    QString FTPPath;
    TZEVFileType FTPFileType = ftFolder;
};

// The counterpart of TZEVFTPParams with its own property names. Since those names are the file
// format, the fields cannot simply move to the base class without changing stored profiles.
class TZEVRemoteWSParams : public TZEVRemoteSourceParams {
    Q_OBJECT
    Q_PROPERTY(QByteArray RemoteWSServerID MEMBER RemoteWSServerID)
    Q_PROPERTY(TZEVFTPConnectionParams* RemoteWSConnectionParams READ GetRemoteWSConnectionParams)
    Q_PROPERTY(QString RemoteWSPath MEMBER RemoteWSPath)
    Q_PROPERTY(zvbdefs::TZEVFileType RemoteWSFileType MEMBER RemoteWSFileType)
public:
    explicit TZEVRemoteWSParams(QObject* parent = nullptr) : TZEVRemoteSourceParams(parent) {}
    // Exists for the property, which needs a getter; the object is the one ConnectionParams
    // returns.
    TZEVFTPConnectionParams* GetRemoteWSConnectionParams() const { return ConnectionParams(); }

    QByteArray RemoteWSServerID;
    QString RemoteWSPath;
    TZEVFileType RemoteWSFileType = ftFolder;
};

// ---- log mail ------------------------------------------------------------------------------------

// The filter context of one scanned item, handed to the filter evaluation. Borrowed options.
struct TZEVBFilterOptionsList {
    QString BasePath;                              // prefix of the full-path exclusion entries
    // Both pointers start null, and null means that set of filters does not take part, so test
    // each before use. The struct frees nothing, and the options must outlive it.
    TBackupFilterOptions* ProfileOptions = nullptr; // the profile's filters when the item includes them
    TBackupFilterOptions* ItemOptions = nullptr;    // the item's own filters when they apply
};
