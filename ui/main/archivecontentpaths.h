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
QString ContentGroupTitle(const QString& group);
QString ContentCustomPathTitle(const QString& path);
// The caption and image of a custom path title (image -1 when none).
void ContentCustomPath(const QString& title, QString& caption, int& image);
