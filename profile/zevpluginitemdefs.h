// The plug-in protocol's item records: the plug-in's definition of an item kind, with the
// resource locators that find the item's folder or registry key on this computer, and the data
// a plug-in keeps for one item, with its selected nodes.
#pragma once
#include "zevxmlitems.h"
#include "zevxmlobject.h"
#include "zvbdefs.h"

#include <QImage>

namespace zevplugindefs {
Q_NAMESPACE

enum TZEVBPluginLevel { pluginLevel1XML, pluginLevel1Adv, pluginLevel2Adv };
Q_ENUM_NS(TZEVBPluginLevel)
enum TZEVBResourceLocatorMode { zrlmPath, zrlmRegString, zrlmIniString };
Q_ENUM_NS(TZEVBResourceLocatorMode)

} // namespace zevplugindefs

using namespace zevplugindefs;

class TZEVNodeItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(QString Path MEMBER Path)
    Q_PROPERTY(QByteArray NodeID MEMBER NodeID)
    Q_PROPERTY(int NodeType MEMBER NodeType)
    Q_PROPERTY(QByteArray ParentNodeID MEMBER ParentNodeID)
    Q_PROPERTY(qint64 Size MEMBER Size)
    Q_PROPERTY(int FileDate MEMBER FileDate)
    Q_PROPERTY(uint Crc32 MEMBER Crc32)
    Q_PROPERTY(uint Attr MEMBER Attr)
    Q_PROPERTY(QString TypeStr MEMBER TypeStr)
    Q_PROPERTY(QByteArray IconData MEMBER IconData)
    Q_PROPERTY(QByteArray IconID MEMBER IconID)
public:
    explicit TZEVNodeItem(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}

    QString Title;
    QString Path;
    QByteArray NodeID = "UNDEFINED";
    int NodeType = 2;
    QByteArray ParentNodeID = "0";
    qint64 Size = 0;
    int FileDate = 0;
    uint Crc32 = 0;
    uint Attr = 0;
    QString TypeStr;
    QByteArray IconData;
    QByteArray IconID;

    void Assign(const TZEVNodeItem* source) { AssignPublishedValues(this, source); }
};

class TZEVNodeList : public TZEVXMLItems<TZEVNodeItem> {
    Q_OBJECT
public:
    using TZEVXMLItems::TZEVXMLItems;
};

class TZEVAdvancedPluginItemData : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QByteArray PluginData MEMBER PluginData)
    Q_PROPERTY(bool SelectionIsEmpty MEMBER SelectionIsEmpty)
    Q_PROPERTY(QString CustomItemStr MEMBER CustomItemStr)
    Q_PROPERTY(QString CustomTitle MEMBER CustomTitle)
    Q_PROPERTY(QByteArray UsedItemIDStr MEMBER UsedItemIDStr)
    Q_PROPERTY(QString PrefixItemStr MEMBER PrefixItemStr)
    Q_PROPERTY(QByteArray PluginPartID MEMBER PluginPartID)
    Q_PROPERTY(TZEVNodeList* NodeList READ GetNodeList)
public:
    explicit TZEVAdvancedPluginItemData(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    QByteArray PluginData; // the plug-in's own settings, opaque here
    bool SelectionIsEmpty = false;
    QString CustomItemStr; // names the item's folder in archives and job folders
    QString CustomTitle;
    QByteArray UsedItemIDStr;
    QString PrefixItemStr;
    QByteArray PluginPartID;
    TZEVNodeList* GetNodeList() const { return FNodeList; }

    // Copies everything but PluginPartID; the nodes replace the own ones. nullptr changes nothing.
    void Assign(const TZEVAdvancedPluginItemData* source);

private:
    TZEVNodeList* FNodeList = new TZEVNodeList(this);
};

class TZEVBResourceLocator : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(zevplugindefs::TZEVBResourceLocatorMode ResourceLocatorMode MEMBER ResourceLocatorMode)
    Q_PROPERTY(QString SearchPath MEMBER SearchPath)
    Q_PROPERTY(QString SearchProperty MEMBER SearchProperty)
    Q_PROPERTY(QString SearchGroup MEMBER SearchGroup)
    Q_PROPERTY(QString SearchSubPath MEMBER SearchSubPath)
public:
    explicit TZEVBResourceLocator(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}

    TZEVBResourceLocatorMode ResourceLocatorMode = zrlmPath;
    QString SearchPath;
    QString SearchProperty;
    QString SearchGroup;
    QString SearchSubPath;

    void Assign(const TZEVBResourceLocator* source) { AssignPublishedValues(this, source); }
    // The located text (Windows form), or empty when the locator yields nothing:
    //   zrlmPath       SearchPath;
    //   zrlmRegString  the string value SearchProperty of the key SearchPath, whose text before
    //                  the first "\" names the root exactly ("HKEY_LOCAL_MACHINE", ...);
    //   zrlmIniString  the value of key SearchProperty in section SearchGroup of the INI file
    //                  SearchPath (environment variables expanded).
    // Environment variables of the result are expanded ("%APPDATA%" and the other Windows folder
    // variables map to this user's folders); for the registry and INI modes a SearchSubPath is
    // appended after one "\". Never raises.
    QString Resolve() const;
};

class TZEVBResourceLocators : public TZEVXMLItems<TZEVBResourceLocator> {
    Q_OBJECT
public:
    using TZEVXMLItems::TZEVXMLItems;
    // Clears the own list and appends a copy of each source locator.
    void Assign(const TZEVBResourceLocators* source);
};

// Environment variables expanded as Windows would ("%NAME%", unknown names kept); the Windows
// folder variables that are not set (APPDATA, LOCALAPPDATA, USERPROFILE, ALLUSERSPROFILE,
// PROGRAMDATA) become this user's XDG folders, in Windows form.
QString ExpandLocatorText(const QString& text);

class TBackupItemPluginItemDefinition : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(zevplugindefs::TZEVBPluginLevel PluginLevel MEMBER PluginLevel)
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(QString OriginalFileName MEMBER OriginalFileName)
    Q_PROPERTY(QByteArray IconData MEMBER IconData)
    Q_PROPERTY(QString ItemStr MEMBER ItemStr)
    Q_PROPERTY(zvbdefs::TZVBBSItemType ItemType MEMBER ItemType)
    Q_PROPERTY(zvbdefs::TZEVFileType FileType MEMBER FileType)
    Q_PROPERTY(bool SubFolders MEMBER SubFolders)
    Q_PROPERTY(QString IncludeMasks MEMBER IncludeMasks)
    Q_PROPERTY(QString ExcludeMasks MEMBER ExcludeMasks)
    Q_PROPERTY(TZEVBResourceLocators* ResourceLocators READ GetResourceLocators)
    Q_PROPERTY(QString RestorePath MEMBER RestorePath)
    Q_PROPERTY(QString LastResultPath MEMBER LastResultPath)
    Q_PROPERTY(QString MainDLLName MEMBER MainDLLName)
    Q_PROPERTY(QByteArray MainDLLPartID MEMBER MainDLLPartID)
    Q_PROPERTY(QString ViewerDLLName MEMBER ViewerDLLName)
public:
    explicit TBackupItemPluginItemDefinition(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    TZEVBPluginLevel PluginLevel = pluginLevel1XML;
    QString Title;
    QString OriginalFileName;
    QByteArray IconData; // 16x16 icon, radix-64 text
    QString ItemStr;
    TZVBBSItemType ItemType = biFiles;
    TZEVFileType FileType = ftFolder;
    bool SubFolders = true;
    QString IncludeMasks = QStringLiteral("*.*");
    QString ExcludeMasks;
    QString RestorePath;
    QString LastResultPath;
    QString MainDLLName;
    QByteArray MainDLLPartID;
    QString ViewerDLLName;
    TZEVBResourceLocators* GetResourceLocators() const { return FResourceLocators; }

    void Assign(const TBackupItemPluginItemDefinition* source);
    // The first locator result that counts (biFiles: an existing folder; biRegistry: any text;
    // other kinds: none), also kept in LastResultPath; empty when none counts.
    QString FindPath();
    QImage GetIcon() const { return IconFromIconData(IconData); }
    // The 16x16 image of the icon file in radix-64 text (the 16x16 entry, else the first entry
    // scaled); a null image for empty or undecodable text.
    static QImage IconFromIconData(const QByteArray& iconData);

private:
    TZEVBResourceLocators* FResourceLocators = new TZEVBResourceLocators(this);
};
