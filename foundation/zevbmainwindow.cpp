/*
 * Stands in for the main window without widgets: what the caller tells it ends up in public fields
 * that can be read back. View changes also append a line to Calls, which keeps their order; item
 * sizes, current marks, command states and status texts update only the stored state and leave no
 * line. The archive list comes from the caller, and binding or clearing the archives profile does
 * not alter it.
 */
#include "zevbmainwindow.h"

#include <QVariant>

QString MainCommandName(TZEVBMainCommand command)
{
    // Indexed by the enum value, so the order must match TZEVBMainCommand; the count itself, 17,
    // falls outside and gives an empty string.
    static const char* const names[cmdMainCommandCount] = {
        "btnBSRun", "btnSearchArchives", "btnBSRestore", "btnAddBSItemMenu", "btnAddBSItem", "btnAddBSItemFolder",
        "btnAddBSItemFile", "btnAddBSItemFileSearch", "btnAddBSItemRegistry", "btnAddBSItemFTPFiles",
        "btnBSPreviewSize", "btnBSProperties", "menuAddBSItemFolder", "menuAddBSItemFile",
        "menuAddBSItemFileSearch", "menuAddBSItemRegistry", "menuAddBSItemFTPFiles"};
    return command >= 0 && command < cmdMainCommandCount ? QString::fromLatin1(names[command]) : QString();
}

void TZEVBHeadlessMainWindow::ItemsShowProfile(QObject* profile)
{
    ItemsProfile = profile;
    Calls.append(QStringLiteral("items show"));
}

void TZEVBHeadlessMainWindow::ItemsClear()
{
    ItemsProfile = nullptr;
    Calls.append(QStringLiteral("items clear"));
}

void TZEVBHeadlessMainWindow::ShowItemSize(QObject* item, int64_t size, bool sourceMissing)
{
    // The first call for an item creates its node with zero Paints, so two calls leave Paints at
    // 2.
    TItemNode& node = ItemNodes[item];
    node.Size = size;
    node.SourceMissing = sourceMissing;
    ++node.Paints;
}

void TZEVBHeadlessMainWindow::ArchivesShowProfile(QObject* profile)
{
    ArchivesProfile = profile;
    Calls.append(QStringLiteral("archives show"));
}

void TZEVBHeadlessMainWindow::ArchivesClear()
{
    ArchivesProfile = nullptr;
    Calls.append(QStringLiteral("archives clear"));
}

QObject* TZEVBHeadlessMainWindow::NewestListedArchive() const
{
    // ArchivesClear leaves ListedArchives filled, so the bound profile has to be tested too.
    return ArchivesProfile && !ListedArchives.isEmpty() ? ListedArchives.last() : nullptr;
}

void TZEVBHeadlessMainWindow::SelectArchive(QObject* archive)
{
    SelectedArchive = archive;
    Calls.append(QStringLiteral("archives select"));
}

bool TZEVBHeadlessMainWindow::RemoveArchiveNode(const QString& fileName)
{
    Calls.append(QStringLiteral("archives remove ") + fileName);
    // The call is already logged even if nothing matches; null entries are skipped and only the
    // first match is removed.
    for (int i = 0; i < ListedArchives.size(); ++i) {
        if (ListedArchives.at(i) && ListedArchives.at(i)->property("FileName").toString() == fileName) {
            ListedArchives.removeAt(i);
            return true;
        }
    }
    return false;
}

bool TZEVBHeadlessMainWindow::SetArchiveCurrentMark(QObject* archive, bool current)
{
    if (!archive || !ArchivesProfile || !ListedArchives.contains(archive))
        return false;
    // Removing first keeps one entry per archive, so marking it twice adds no duplicate.
    MarkedArchives.removeAll(archive);
    if (current)
        MarkedArchives.append(archive);
    return true;
}

void TZEVBHeadlessMainWindow::ArchiveContentClear()
{
    ContentArchive = nullptr;
    Calls.append(QStringLiteral("content clear"));
}

void TZEVBHeadlessMainWindow::ArchiveContentOpenArchive(QObject*, QObject* archive, bool listView)
{
    ContentArchive = archive;
    Calls.append(listView ? QStringLiteral("content open list") : QStringLiteral("content open tree"));
}

void TZEVBHeadlessMainWindow::SetCommandEnabled(TZEVBMainCommand command, bool enabled)
{
    CommandStates[command] = enabled;
}

void TZEVBHeadlessMainWindow::SetStatusText(int panel, const QString& text) { StatusTexts[panel] = text; }

void TZEVBHeadlessMainWindow::Repaint() { Calls.append(QStringLiteral("repaint")); }
