// A plug-in on the framework for the framework's tests, built as level 1 and as level 2 from this
// one source. Every command's operation appends a line to the file $ZEVB_PROBE_LOG;
// $ZEVB_PROBE_RESULT ("22=6,11=5") gives chosen results instead of running an operation;
// $ZEVB_PROBE_THROW names a command whose operation throws. The page holds three edits, the
// first showing PluginData; the item's PluginData names the folder a backup scans.
#include "pluginscommon.h"
#include "zevcustompluginapplication.h"
#include "zevpluginentry.h"

#include <QFile>
#include <QFormLayout>
#include <QLineEdit>
#include <stdexcept>

namespace probeplugin {

using namespace zevpluginbinding;

// The file is opened in append mode for each line and closed when the function returns, so a test
// in the same process can read a line as soon as the command is back. Without the variable nothing
// is written.
void Record(const QString& line)
{
    const QByteArray log = qgetenv("ZEVB_PROBE_LOG");
    if (log.isEmpty())
        return;
    QFile file(QFile::decodeName(log));
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

// The chosen result of a command, or -1 to run the operation; throws when asked.
int Chosen(int command)
{
    // An unset variable converts to 0, a number no operation here passes. The throw is tested
    // first, so it wins when both variables name the same command.
    if (qgetenv("ZEVB_PROBE_THROW").toInt() == command)
        throw std::runtime_error("probe asked to throw");
    // With "22=6,11=5", command 11 passes over the first pair and gets 5. Entries without exactly
    // one '=' are skipped, which also covers the single empty entry of an unset variable.
    const QList<QByteArray> pairs = qgetenv("ZEVB_PROBE_RESULT").split(',');
    for (const QByteArray& pair : pairs) {
        const QList<QByteArray> parts = pair.split('=');
        if (parts.size() == 2 && parts[0].toInt() == command)
            return parts[1].toInt();
    }
    return -1;
}

class TProbeApplication : public TZEVCustomPluginApplication {
public:
    // PROBE_LEVEL is fixed at build time, so the level 2 library reports these three facilities as
    // off; LevelTwoPage checks that the host's colour is then not applied.
    TProbeApplication()
    {
        FPluginTitle = QStringLiteral("Probe");
        FFacilities.PageColour = PROBE_LEVEL == 1;
        FFacilities.TabNavigation = PROBE_LEVEL == 1;
        FFacilities.FlatTheme = PROBE_LEVEL == 1;
    }

    // The line is recorded before Chosen, so a forced result or a throw still leaves its trace in
    // the log.
    int32_t ShowConfigForm() override
    {
        Record(QStringLiteral("10 ") + QString::fromUtf8(ItemData()->PluginData));
        if (const int r = Chosen(pcShowPage); r >= 0)
            return r;
        // A QWidget made without a QApplication aborts the process, so this code depends on
        // command 10 being refused earlier in that case; the corehost run expects 6.
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("probePage"));
        auto* layout = new QFormLayout(page);
        for (int i = 1; i <= 3; ++i) {
            auto* edit = new QLineEdit(page);
            edit->setObjectName(QStringLiteral("probeEdit%1").arg(i));
            layout->addRow(QStringLiteral("Field %1:").arg(i), edit);
            FEdits << edit;
        }
        FEdits[0]->setText(QString::fromUtf8(ItemData()->PluginData));
        ShowPage(page);
        return prSuccess;
    }

    int32_t SaveConfig() override
    {
        Record(QStringLiteral("11"));
        if (const int r = Chosen(pcSavePage); r >= 0)
            return r;
        // FEdits is filled only by ShowConfigForm, so this check keeps FEdits[0] from being read
        // on an empty list. A forced "11=0" returns earlier and leaves the item data as they were
        // loaded.
        if (!ConfigPage())
            return prFailed;
        ItemData()->PluginData = FEdits[0]->text().toUtf8();
        ItemData()->CustomTitle = QStringLiteral("Probe ") + FEdits[0]->text();
        return prSuccess;
    }

    // Here Chosen comes before Record, so a forced result leaves no "22" line. The logged number
    // is the count after duplicates are dropped, and case twins must survive that step: the job
    // test expects all 2004 files.
    int32_t PrepareBackup() override
    {
        if (const int r = Chosen(pcBackup); r >= 0)
            return r;
        const QString root = Root();
        TPluginFileList files;
        files.RootPath = root;
        ScanFiles(root, files, true, QString(), QStringLiteral("*.*"));
        TZEVExchPluginFileList exchange;
        // MapRestorePath strips this same prefix, so the two must be changed together.
        AddToExchangeList(files, exchange, QStringLiteral("files\\"));
        DropDuplicatePaths(exchange);
        // The password has to be set before SaveToFile for the saved list to use it.
        exchange.SetPassword(CmdOptions()->ExchFileListPassword);
        exchange.SaveToFile(CmdOptions()->ExchFileListPath);
        Log(QStringLiteral("%1 files scanned").arg(exchange.Count()));
        Record(QStringLiteral("22 %1").arg(exchange.Count()));
        return prSuccess;
    }

    int32_t PrepareRestore() override
    {
        Record(QStringLiteral("31 ") + CmdOptions()->CustomRestorePath);
        const int r = Chosen(pcRestorePrepare);
        return r >= 0 ? r : prSuccess;
    }

    QString MapRestorePath(const QString& archivedPath) override
    {
        Record(QStringLiteral("33 %1 %2").arg(archivedPath.size()).arg(archivedPath));
        // Called only for its possible throw: this method returns a path, so a result chosen for
        // 33 has no effect.
        Chosen(pcMapRestorePath);
        const QString prefix = QStringLiteral("files\\");
        if (!archivedPath.startsWith(prefix))
            return {};
        // With the root "C:\src\", "files\a\b.txt" loses its 6 prefix characters and becomes
        // "C:\src\a\b.txt".
        const QString original = Root() + archivedPath.mid(prefix.size());
        const QString custom = CmdOptions()->CustomRestorePath;
        return custom.isEmpty() ? original : MapToCustomRestoreRoot(original, custom);
    }

    int32_t PerformRestore() override
    {
        Record(QStringLiteral("32 ") + CmdOptions()->SourcePath);
        const int r = Chosen(pcRestore);
        return r >= 0 ? r : prSuccess;
    }

    int32_t EndJob() override
    {
        Record(QStringLiteral("39"));
        const int r = Chosen(pcJobEnd);
        return r >= 0 ? r : prSuccess;
    }

    int32_t OpenViewer() override
    {
        Record(QStringLiteral("61 ") + CmdOptions()->SourcePath);
        if (const int r = Chosen(pcOpenViewer); r >= 0)
            return r;
        auto* viewer = new QLineEdit;
        viewer->setObjectName(QStringLiteral("probeViewer"));
        viewer->setText(CmdOptions()->SourcePath);
        ShowPage(viewer, true);
        return prSuccess;
    }

    // Deletes nothing itself; the viewer made by OpenViewer is left to the framework.
    int32_t CloseViewer() override
    {
        Record(QStringLiteral("62"));
        const int r = Chosen(pcCloseViewer);
        return r >= 0 ? r : prSuccess;
    }

private:
    // The closing backslash lets callers append a relative path directly. Empty PluginData stays
    // empty instead of turning into "\".
    QString Root() const
    {
        QString root = QString::fromUtf8(ItemData()->PluginData);
        if (!root.isEmpty() && !root.endsWith(QLatin1Char('\\')))
            root += QLatin1Char('\\');
        return root;
    }

    // Not owned: the edits are children of the page and die with it. Index 0 is the one SaveConfig
    // reads back.
    QList<QLineEdit*> FEdits;
};

TZEVCustomPluginApplication* CreateProbe() { return new TProbeApplication; }

} // namespace probeplugin

#if PROBE_LEVEL == 1
// Each library exports one entry point, and the tests look it up by the name for its level.
ZEV_PLUGIN_EXPORT_L1(probeplugin::CreateProbe)
#else
ZEV_PLUGIN_EXPORT_L2(probeplugin::CreateProbe)
#endif
