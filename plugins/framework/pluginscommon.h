// The file list that folder scanning fills, and the plain list rules of plug-ins: file masks and
// duplicate removal of exchange lists.
#pragma once
#include "zevxmlitems.h"

#include <QString>
#include <cstdint>

class TZEVExchPluginFileList;

class TPluginFileListItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Path MEMBER Path)
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(QString StoragePath MEMBER StoragePath)
    Q_PROPERTY(qint64 Size MEMBER Size)
    Q_PROPERTY(int DateModified MEMBER DateModified)
    Q_PROPERTY(uint Crc32 MEMBER Crc32)
    Q_PROPERTY(uint Attr MEMBER Attr)
public:
    explicit TPluginFileListItem(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}

    QString Path;
    QString Title;
    QString StoragePath;
    qint64 Size = 0;
    int DateModified = 0; // DOS date-time
    uint Crc32 = 0;
    uint Attr = 0;        // Windows attribute word
};

class TPluginFileList : public TZEVXMLItems<TPluginFileListItem> {
    Q_OBJECT
    Q_PROPERTY(QString RootPath MEMBER RootPath)
    Q_PROPERTY(qint64 TotalSize MEMBER TotalSize)
public:
    using TZEVXMLItems::TZEVXMLItems;

    QString RootPath;
    qint64 TotalSize = 0;
};

// Masks are comma-separated lists. The include list "*.*" takes every name, any other takes a
// name one of its masks matches; a taken name is dropped again when an exclude mask matches.
// Letter case is ignored; a name without a dot is matched as if it ended with one; "*" and "*.*"
// match every name.
bool MatchesFileMasks(const QString& fileName, const QString& includeMasks, const QString& excludeMasks);

// Deletes every item whose Path equals an earlier item's Path; the first stays. Paths compare
// exactly: two files that differ only in case are two files.
void DropDuplicatePaths(TZEVExchPluginFileList& list);
