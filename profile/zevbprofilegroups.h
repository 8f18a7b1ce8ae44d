// The profile groups of the main program's profile list (file pgroups.xml).
#pragma once
#include "zevxmlitems.h"
#include "zevxmlobject.h"

class TZEVBProfileGroup : public TZEVXMLCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QByteArray GroupID MEMBER GroupID)
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(TZEVXMLList* ProfileIDList READ GetProfileIDList)
    Q_PROPERTY(bool NodeExpanded MEMBER NodeExpanded)
public:
    explicit TZEVBProfileGroup(QObject* parent = nullptr) : TZEVXMLCollectionItem(parent) {}

    QByteArray GroupID;
    QString Title;
    bool NodeExpanded = true; // the group's node is expanded in the profiles tree
    TZEVXMLList* GetProfileIDList() const { return FProfileIDList; }

    // Whether a line of ProfileIDList equals profileID without case; false for an empty one.
    bool ContainsProfile(const QString& profileID) const;

private:
    TZEVXMLList* FProfileIDList = new TZEVXMLList(this);
};

class TZEVBProfileGroups : public TZEVXMLItems<TZEVBProfileGroup> {
    Q_OBJECT
public:
    using TZEVXMLItems::TZEVXMLItems;

    QString FileName; // set by the owner; empty: Load and Save do nothing

    // Reads FileName when it exists. A file that cannot be read or is damaged leaves the list
    // empty, is kept as a "<name>.damaged" copy (damaged files), LoadError names it, and Save does
    // not write over it until a later Load succeeds.
    void Load();
    // Writes FileName; false when it could not be written (the old file then stays as it was).
    // Without a file name there is nothing to write (true); a kept damaged file is not written
    // over (false).
    bool Save();
    QString LoadError;
    // A new group identifier ("ZEVBPG" ...) that no group of this list has.
    QByteArray NewGroupID() const;

private:
    bool FLoadFailed = false;
};
