// The record a one-archive run keeps while it replaces its archive: written whole into the folder
// the old archive is set aside in before the first rename, it names the staging folder, every
// entry of the old archive as it stood in place and every entry of the new one as it stands in
// staging (device, inode; a file's size and time too). Renames move entries, so each keeps its
// identity: a later run tells by it which archive's entry a name in the target holds, and undoes
// or finishes the replacement by the record, never by the names alone.
//
// The file ".zevbreplace": "zevbreplace 1", "staging <name>", then "old" and "new" lines
// ("<kind> f|d <device> <inode> <size> <mtime> <name>", names percent-encoded), then "ready".
// A record without "ready" was cut short before any rename.
#pragma once
#include <QList>
#include <QString>
#include <QtGlobal>

class TReplacementRecord {
public:
    struct TEntry {
        QString Name;
        bool Folder = false;
        quint64 Device = 0, Inode = 0;
        qint64 Size = -1, Modified = 0; // files only
    };

    static const QString& FileName();

    // The entry name of the folder dirFd as it is now (no link followed); false when it is no
    // regular file or folder.
    static bool Describe(int dirFd, const QString& name, TEntry& entry);
    // Whether name in the folder dirFd is the entry described.
    static bool Matches(int dirFd, const TEntry& entry);

    // Writes the record into the folder asideFd, synced; false when it cannot.
    bool Write(int asideFd) const;
    // Reads the record of the folder asideFd; false when there is none or it was cut short.
    bool Read(int asideFd);
    // Removes the record from the folder asideFd.
    static void Remove(int asideFd);

    QString Staging;        // the staging folder's name, beside the aside folder
    QList<TEntry> Old, New; // in the target folder before, and in staging
};
