// The stored-path decoding the archive content view needs, kept apart from the tree headers
// (both name their image kinds alike).
#pragma once
#include <QString>
#include <cstdint>

class TBackupItem;
class TBackupSet;

struct TContentPathInfo {
    uint8_t Kind = 0;
    bool IsPluginGroup = false;
    QString Group;
    QString SubGroup;
    QString DisplayName;
    TBackupItem* Item = nullptr;
};

TContentPathInfo DecodeContentPath(const QString& storedPath, bool folder, TBackupSet* profile);
QString ContentDisplayPath(TBackupSet* profile, const QString& storedPath);
// A display path as a person reads it: a drive's or share's path in its POSIX form, and "/"
// between the steps of every other (a path inside a single source, under a group's or plug-in's
// title, one whose drive has no folder here).
QString ShownDisplayPath(const QString& display);
// The display path of a stored path as a person reads it (ShownDisplayPath).
QString ContentShownPath(TBackupSet* profile, const QString& storedPath);
// An archive entry's path as a person reads it: a catalog's stored path by its shown form; an
// entry of an archive read by its own directory (byDirectory), or a stored path with no shown
// form, with "/" between its steps.
QString ArchiveEntryShownPath(TBackupSet* profile, const QString& storedPath, bool byDirectory);
// The caption of a stored drive's node: the folder the drive is here ("/" for C), else its letter.
QString ContentDriveCaption(const QString& letter);
QString ContentGroupTitle(const QString& group);
QString ContentCustomPathTitle(const QString& path);
// The caption and image of a custom path title (image -1 when none).
void ContentCustomPath(const QString& title, QString& caption, int& image);
