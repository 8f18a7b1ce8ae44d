// The file list a remote workstation's agent sends for a folder (XML "RMBFileList").
#pragma once
#include "foundation/zevxmlitems.h"

#include <QString>

class TRMBFileListItem : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(int ItemType MEMBER ItemType)
    Q_PROPERTY(QString FileName MEMBER FileName)
    Q_PROPERTY(qint64 Size MEMBER Size)
    Q_PROPERTY(int ModifiedDate MEMBER ModifiedDate)
    Q_PROPERTY(uint Crc32 MEMBER Crc32)
    Q_PROPERTY(uint Attr MEMBER Attr)
public:
    explicit TRMBFileListItem(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}
    void Assign(const TRMBFileListItem& source);

    int ItemType = 0;   // the agent's kind of entry
    QString FileName;
    qint64 Size = 0;
    int ModifiedDate = 0; // packed DOS date and time
    uint Crc32 = 0;
    uint Attr = 0;
};

class TRMBFileList : public TZEVXMLItems<TRMBFileListItem> {
    Q_OBJECT
public:
    explicit TRMBFileList(QObject* parent = nullptr) : TZEVXMLItems<TRMBFileListItem>(parent) {}
    // Clears the list and appends a copy of every item of the source.
    void Assign(const TRMBFileList& source);
    // Loads an agent's answer; a text that is damaged or does not convert leaves the list empty.
    // False then.
    bool LoadAgentXML(const QByteArray& xml);
};
