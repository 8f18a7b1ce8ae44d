// The record a one-archive run keeps while it replaces its archive: written whole into the folder
// the old archive is set aside in before the first rename, it names the staging folder, every
// entry of the old archive as it stood in place and every entry of the new one as it stands in
// staging (name and kind; a file's size, time and checksum of its ends; device and inode). Renames
// move entries, so each keeps what names it: a later run tells by it which archive's entry a name
// in the target holds, and undoes or finishes the replacement by the record, never by the names
// alone. The device and inode count only while they still can (see platform/recordedidentity.h):
// the record is read after a kill, often after the disk was mounted again.
//
// The file ".zevbreplace": "zevbreplace 3" (or 2, see below), "staging <name>", then "old" and "new" lines
// ("<kind> f|d <device> <inode> <size> <mtime> <checksum> <name>", "-" for a folder's checksum,
// names percent-encoded), an optional "entry <text>" line (the new archive's list entry as the
// profile stores it, percent-encoded, no password in it), then "ready"; without an entry the
// first line is "zevbreplace 2", as earlier releases wrote it ("zevbreplace 1": no checksum). A
// record without "ready" was cut short before any rename. A staging folder holds a record of its
// own from its making, naming itself and no entry: it is the program's.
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
        QByteArray Sum;                 // files only; empty in an earlier release's record
    };

    static const QString& FileName();

    // The entry name of the folder dirFd as it is now (no link followed); false when it is no
    // regular file or folder.
    static bool Describe(int dirFd, const QString& name, TEntry& entry);
    // Whether name in the folder dirFd is the entry described.
    static bool Matches(int dirFd, const TEntry& entry);
    // Whether the target folder targetFd holds entry of the new archive: it matches there, and a
    // folder the old archive also had by that name (which only its place tells apart) counts
    // only while the old one is in the aside folder asideFd.
    bool NewInPlace(int targetFd, int asideFd, const TEntry& entry) const;

    // Writes the record into the folder asideFd, synced; false when it cannot.
    bool Write(int asideFd) const;
    // Reads the record of the folder asideFd; false when there is none or it was cut short.
    bool Read(int asideFd);
    // Removes the record from the folder asideFd.
    static void Remove(int asideFd);

    QString Staging;        // the staging folder's name, beside the aside folder
    QList<TEntry> Old, New; // in the target folder before, and in staging
    // The list entry of the new archive (the published properties of its archive item), for a
    // later run to list it by when the run that put it in place could not; empty when unknown.
    QByteArray Entry;
};
