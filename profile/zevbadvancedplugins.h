// The records exchanged with plug-in libraries: the options sent with a command, the path query
// of the restore and viewer commands, and the exchange file list a plug-in writes while backing
// up an item. Plug-in libraries link them without the engine.
#pragma once
#include "zevpluginbinding.h"
#include "zevxmlitems.h"
#include "zevxmlobject.h"

class TZEVPluginCmdOptions : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(int CommandID MEMBER CommandID)
    Q_PROPERTY(QString TargetPath MEMBER TargetPath)
    Q_PROPERTY(QString SourcePath MEMBER SourcePath)
    Q_PROPERTY(QString TempPath MEMBER TempPath)
    Q_PROPERTY(QString CustomRestorePath MEMBER CustomRestorePath)
    Q_PROPERTY(QString CustomRestoreRegistryPath MEMBER CustomRestoreRegistryPath)
    Q_PROPERTY(int RestoreReplaceMode MEMBER RestoreReplaceMode)
    Q_PROPERTY(bool RestoreExistingOnly MEMBER RestoreExistingOnly)
    Q_PROPERTY(bool ItemFromArchive MEMBER ItemFromArchive)
    Q_PROPERTY(bool LogDetailed MEMBER LogDetailed)
    Q_PROPERTY(bool LogAllFiles MEMBER LogAllFiles)
    Q_PROPERTY(bool LogShowFilesize MEMBER LogShowFilesize)
    Q_PROPERTY(bool LogSkipExcluded MEMBER LogSkipExcluded)
    Q_PROPERTY(QString ExchFileListPath MEMBER ExchFileListPath)
    Q_PROPERTY(QByteArray ExchFileListPassword MEMBER ExchFileListPassword)
    Q_PROPERTY(int DialogTop MEMBER DialogTop)
    Q_PROPERTY(int DialogLeft MEMBER DialogLeft)
    Q_PROPERTY(int DialogWidth MEMBER DialogWidth)
    Q_PROPERTY(int DialogHeight MEMBER DialogHeight)
    Q_PROPERTY(int UIThemeID MEMBER UIThemeID)
    Q_PROPERTY(uint BackgroundColor MEMBER BackgroundColor)
public:
    explicit TZEVPluginCmdOptions(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    int CommandID = 0;
    QString TargetPath;                // command 22: folder for the item's files
    QString SourcePath;
    QString TempPath;                  // command 61
    QString CustomRestorePath;         // command 31
    QString CustomRestoreRegistryPath; // command 31
    int RestoreReplaceMode = 0;        // ordinal of the overwrite mode
    bool RestoreExistingOnly = false;
    // Command 31: the item data is the archive's (the profile has no such item), so servers and
    // places it names are the archive's word, not the user's.
    bool ItemFromArchive = false;
    bool LogDetailed = false;
    bool LogAllFiles = false;
    bool LogShowFilesize = false;
    bool LogSkipExcluded = false;
    QString ExchFileListPath;          // command 22
    QByteArray ExchFileListPassword;   // command 22
    int DialogTop = 0;
    int DialogLeft = 0;
    int DialogWidth = 0;
    int DialogHeight = 0;
    int UIThemeID = 0;                 // 1: flat look of embedded pages
    uint BackgroundColor = 0;          // 0 keeps the plug-in's own colour
};

class TZEVPluginPathQuery : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QString Path1 MEMBER Path1)
    Q_PROPERTY(QString Path2 MEMBER Path2)
public:
    explicit TZEVPluginPathQuery(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    QString Path1; // the path the host asks about or hands over
    QString Path2; // the plug-in's answer
};

class TZEVExchPluginFileItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(QString Path MEMBER Path)
    Q_PROPERTY(QString StoragePath MEMBER StoragePath)
    Q_PROPERTY(qint64 Size MEMBER Size)
    Q_PROPERTY(int DateModified MEMBER DateModified)
    Q_PROPERTY(uint Crc32 MEMBER Crc32)
    Q_PROPERTY(uint Attr MEMBER Attr)
public:
    explicit TZEVExchPluginFileItem(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}

    QString Title;
    QString Path;        // full path of the file
    QString StoragePath; // its place below the item's folder in the archive
    qint64 Size = 0;
    int DateModified = 0;
    uint Crc32 = 0;
    uint Attr = 0;
};

// Stored enciphered with the password the command's options name.
class TZEVExchPluginFileList : public TZEVXMLItems<TZEVExchPluginFileItem> {
    Q_OBJECT
public:
    using TZEVXMLItems::TZEVXMLItems;
};
