/*
 * Carries out the jobs of a MySQL item for the host: dumping tables into SQL files, replaying such
 * files into a server, and editing the item on a page. PrepareBackup connects and hands each table
 * to DumpTable. For a restore, PrepareRestore must run first, because it loads the parameters that
 * MapRestorePath uses to build paths and PerformRestore to connect; EndJob drops them.
 * ShowConfigForm opens the page, SaveConfig copies its values into the item, and AnswerTaken then
 * disposes of the page.
 */
#include "zevpluginapplication.h"
#include "mysqlfilenames.h"
#include "zevcommon.h"
#include "zevcommonfiles.h"
#include "mainformmysqlplugin.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace zevpluginbinding;

namespace {

// "D:\out" becomes "D:\out\" and a path already ending so is unchanged. An empty path would become
// "\", so callers test for empty before calling.
QString WithBackslash(const QString& path)
{
    return path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}

// A backtick-quoted identifier (backticks inside doubled).
QString QuoteIdentifier(const QString& name)
{
    // Doubling keeps a backtick in the name from ending the identifier early: a`b becomes `a``b`.
    return QLatin1Char('`') + QString(name).replace(QLatin1Char('`'), QStringLiteral("``")) + QLatin1Char('`');
}

// The plain line of one file (level 5, per-file flag 2).
constexpr int kPlainLevel = 5;
constexpr int kPerFileFlag = 2;

} // namespace

std::unique_ptr<TZEVMySQL> CreateMySQLComponent() { return std::make_unique<TZEVMySQL>(); }

TZEVPluginApplication::TZEVPluginApplication() { FPluginTitle = QStringLiteral("MySQL"); }

TZEVPluginApplication::~TZEVPluginApplication() = default;

void TZEVPluginApplication::ApplyConnection(TMySQLBackUp& component, const TZEVMySQLParams& params)
{
    component.Host = params.MySQLServer;
    component.Port = params.MySQLPort;
    component.User = params.MySQLAccountName;
    component.Password = params.GetPassword();
    component.Database = params.MySQLDatabase;
}

// Dumps one table and turns a failure or an exception into a log entry and false, so the caller
// can go on with the next table. With UseSameSQL the output file is the one PrepareBackup has set;
// otherwise each table gets its own file under targetPath, which must already end in a backslash.
bool TZEVPluginApplication::DumpTable(TMySQLBackUp& component, const TZEVMySQLParams& params,
                                      const QString& targetPath, const QString& table)
{
    const QString failed = PluginTr("Cannot dump MySQL table") + QLatin1Char(' ') + table + QLatin1Char('.') +
                           params.MySQLDatabase;
    // A dump the restore would refuse is an error of the backup, with its reason.
    const auto report = [&] {
        // A failure with a refusal text is logged as an error with that text; one without is only
        // a warning.
        const QString& refusal = component.LastDumpRefusal();
        if (refusal.isEmpty())
            Log(failed, pllWarning);
        else
            Log(failed + QStringLiteral(" (") + refusal + QLatin1Char(')'), pllError);
    };
    try {
        if (params.UseSameSQL) {
            component.BackUpTable(table);
            // Only the record count is judged here, since the shared file's size says nothing
            // about a single table; PrepareBackup checks that size once after the loop.
            const int records = component.BackUpRecords();
            if (records < 0) {
                report();
                return false;
            }
            Log(PluginTr("Table dump finished") + QLatin1Char(' ') + table + QStringLiteral(" (%1)").arg(records),
                kPlainLevel, kPerFileFlag);
            return true;
        }
        const QString file = targetPath + mysqlfilenames::TableFileName(table);
        // A leftover file of the same name goes first, so the size measured below can only come
        // from this dump.
        if (FileExistsLong(file))
            zevb::platform::RemoveJobFile(zevb::platform::NativePath(file));
        component.BackFileName = file;
        component.BackUpTable(table);
        const int records = component.BackUpRecords();
        const int64_t size = FileSizeOf(file);
        // Zero records is not a failure: an empty table with 0 records and a 500-byte file passes,
        // while -1 records or an empty file does not.
        if (records < 0 || size <= 0) {
            // A cut dump is not stored: the restore would stop inside it.
            if (FileExistsLong(file))
                zevb::platform::RemoveJobFile(zevb::platform::NativePath(file));
            report();
            return false;
        }
        Log(PluginTr("Table dump finished") + QLatin1Char(' ') + table + QStringLiteral(" (%1)").arg(records) +
                QLatin1Char(' ') + FormatThousands(QStringLiteral(","), size),
            kPlainLevel, kPerFileFlag);
        return true;
    } catch (...) {
        Log(failed, pllWarning);
        return false;
    }
}

int32_t TZEVPluginApplication::PrepareBackup()
{
    TZEVPluginCmdOptions* options = CmdOptions();
    if (options->TargetPath.isEmpty())
        return prSuccess;
    // The path is written back to the options with its trailing backslash, since file names are
    // appended to it directly below.
    options->TargetPath = WithBackslash(options->TargetPath);
    const QString targetPath = options->TargetPath;

    auto params = std::make_unique<TZEVMySQLParams>();
    params->LoadFromXML(ItemData()->PluginData);
    std::unique_ptr<TZEVMySQL> component = CreateMySQLComponent();
    ApplyConnection(*component, *params);
    component->ShouldAbort = [this] { return StopRequested(); }; // a job's Stop ends the connect and the listing

    Log(PluginTr("Downloading MySQL tables from") + QLatin1Char(' ') + params->MySQLServer);
    component->Connect();
    if (!component->Connected()) {
        Log(PluginTr("Cannot connect to MySQL server") + QLatin1Char(' ') + params->MySQLServer, pllWarning);
        return prSuccess;
    }
    Log(PluginTr("Connected to MYSQL server") + QLatin1Char(' ') + params->MySQLServer);
    ForceDirectoriesLong(targetPath);

    if (params->AllTables) {
        component->GetTables(params->MySQLDatabase);
        if (!component->Connected()) { // the job's Stop ended the listing
            Log(PluginTr("Operation aborted"), pllWarning);
            return prSuccess;
        }
        // The server's current tables replace the saved list, but only in this job's own copy of
        // the parameters; the item's stored data is not changed.
        params->GetMySQLTables()->SetItems(component->Tables());
        Log(PluginTr("Table list updated (all tables are selected)"));
    }

    component->MultiTbOpt = params->UseSameSQL;
    // This flag is the inverse of the stored option, while the other options are copied as they
    // are.
    component->tOption = !params->UseCreateTable;
    component->DropOpt = params->UseDropTables;
    component->LockOpt = params->UseLockTables;
    component->cOption = params->UseCInsert;
    component->ExtInsOpt = params->UseMLInsert;
    component->WhereOpt = params->UseSQLWhere;
    component->SqlWhere = params->SQLWhere;
    const QString sameFile = targetPath + QStringLiteral("database.sql");
    if (params->UseSameSQL) {
        // An old database.sql is removed before the first table, or its content could make the
        // size check after the loop pass although nothing was dumped.
        if (FileExistsLong(sameFile))
            zevb::platform::RemoveJobFile(zevb::platform::NativePath(sameFile));
        component->BackFileName = sameFile;
    }

    // The result is not needed here: DumpTable has already logged a failure, and the remaining
    // tables are still dumped.
    for (const QString& table : params->GetMySQLTables()->Items())
        DumpTable(*component, *params, targetPath, table);

    if (params->UseSameSQL && FileSizeOf(sameFile) <= 0)
        Log(PluginTr("Cannot dump MySQL tables"), pllWarning);

    component->Disconnect();
    return prSuccess;
}

int32_t TZEVPluginApplication::PrepareRestore()
{
    FJobParams = std::make_unique<TZEVMySQLParams>();
    FJobParams->LoadFromXML(ItemData()->PluginData);
    // Remembered for PerformRestore, which asks the user before connecting when the parameters
    // came from the archive.
    FParamsFromArchive = CmdOptions()->ItemFromArchive;
    FWarnedNames.clear();
    return prSuccess;
}

QString TZEVPluginApplication::MapRestorePath(const QString& archivedPath)
{
    // Either separator may occur: in "a/b\t.sql" the last ones are at 1 and 3, so the name starts
    // at 4. With no separator both searches give -1 and the whole string is the name.
    const int slash = std::max(archivedPath.lastIndexOf(QLatin1Char('\\')), archivedPath.lastIndexOf(QLatin1Char('/')));
    const QString fileName = archivedPath.mid(slash + 1);
    if (!fileName.endsWith(QStringLiteral(".sql"), Qt::CaseInsensitive))
        return {};
    if (!mysqlfilenames::IsSafeFileName(fileName)) {
        // The set limits the warning to one per archived path within a restore job; PrepareRestore
        // empties it.
        if (!FWarnedNames.contains(archivedPath)) {
            FWarnedNames.insert(archivedPath);
            Log(PluginTr("Unsafe file name not restored") + QStringLiteral(": ") + archivedPath, pllWarning);
        }
        return {};
    }
    const QString custom = CmdOptions()->CustomRestorePath;
    if (custom.isEmpty())
        return QStringLiteral("%TEMP%");
    const TZEVMySQLParams empty;
    // Outside a restore job there are no job parameters, so default ones stand in and the path can
    // still be built.
    const TZEVMySQLParams& params = FJobParams ? *FJobParams : empty;
    return WithBackslash(custom) + QStringLiteral("$MySQL\\") + mysqlfilenames::EncodeName(params.MySQLServer) +
           QLatin1Char('\\') + mysqlfilenames::EncodeName(params.MySQLDatabase) + QLatin1Char('\\') + fileName;
}

int32_t TZEVPluginApplication::PerformRestore()
{
    TZEVPluginCmdOptions* options = CmdOptions();
    if (options->SourcePath.isEmpty())
        return prSuccess;
    options->SourcePath = WithBackslash(options->SourcePath);
    const QString sourcePath = options->SourcePath;
    // Without PrepareRestore, or with an item that names no server, there is nothing to connect to
    // and the job ends before any prompt.
    if (!FJobParams || FJobParams->MySQLServer.isEmpty()) {
        Log(PluginTr("Cannot restore MySQL database"), pllError);
        return prNothingDone;
    }
    const TZEVMySQLParams& params = *FJobParams;
    // A server that only the archive names is not connected to unless the user says so.
    if (FParamsFromArchive) {
        const QString server = params.MySQLServer + QLatin1Char(':') + QString::number(params.MySQLPort);
        if (!Confirm(PluginTr("This profile has no MySQL item for these dumps. The archive names the server %1 (user "
                        "\"%2\", database \"%3\"). Restore the dumps into that server?")
                         .arg(server, params.MySQLAccountName, params.MySQLDatabase))) {
            Log(PluginTr("Cannot restore MySQL database") + QStringLiteral(": ") +
                    PluginTr("the server named by the archive was not confirmed") + QStringLiteral(" (") + server +
                    QLatin1Char(')'),
                pllError);
            return prNothingDone;
        }
    }
    Log(PluginTr("Restoring MySQL database") + QLatin1Char(' ') + params.MySQLDatabase + QLatin1Char('@') +
        params.MySQLServer);

    std::unique_ptr<TZEVMySQL> component = CreateMySQLComponent();
    ApplyConnection(*component, params);
    component->ShouldAbort = [this] { return StopRequested(); }; // a job's Stop ends the connect
    component->Connect();
    bool withoutDatabase = false;
    // The second attempt names no database, so a server that lacks it can still accept the
    // connection. A requested stop skips the attempt, as it would only begin another wait.
    if (!component->Connected() && !StopRequested()) {
        // The database may not exist yet.
        component->Database.clear();
        component->Connect();
        withoutDatabase = true;
    }
    if (!component->Connected()) {
        Log(PluginTr("Cannot connect to MySQL server") + QLatin1Char(' ') + params.MySQLServer, pllWarning);
        return prNothingDone;
    }
    Log(PluginTr("Connected to MYSQL server") + QLatin1Char(' ') + params.MySQLServer);
    bool failed = false;
    if (withoutDatabase) {
        Log(PluginTr("Creating database") + QLatin1Char(' ') + params.MySQLDatabase);
        component->SetSQL({QStringLiteral("CREATE DATABASE IF NOT EXISTS ") + QuoteIdentifier(params.MySQLDatabase)});
        if (component->ExecSQL() < 0) {
            Log(PluginTr("Cannot create database") + QLatin1Char(' ') + params.MySQLDatabase + QStringLiteral(": ") +
                    component->LastError().Message,
                pllWarning);
            failed = true;
        }
        // The name cleared for the second connect is put back before the files are replayed.
        component->Database = params.MySQLDatabase;
    }

    // If the database could not be created, no file is replayed, but the connection is still
    // closed below.
    if (!failed) {
        // Files run in name order, hidden ones included.
        const QFileInfoList files = QDir(zevb::platform::NativePath(sourcePath))
                                        .entryInfoList({QStringLiteral("*.sql")}, QDir::Files | QDir::Hidden,
                                                       QDir::Name);
        for (const QFileInfo& info : files) {
            if (!info.isFile())
                continue;
            component->RestoreFileName = sourcePath + info.fileName();
            // The reason starts empty for each file, so a message from one file cannot be reported
            // for the next. Both handlers capture it by reference and are therefore set anew on
            // every pass.
            QString reason;
            component->OnActionError = [&reason](TMySQLBackUp*, const QString& text) { reason = text; };
            component->OnMyDataError = [&reason](TMySQLBackUp*, const TMyErrRec& error) { reason = error.Message; };
            if (component->Restore() < 0) {
                Log(PluginTr("Cannot restore MySQL table") + QStringLiteral(": ") + info.fileName() +
                        (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')')),
                    pllWarning);
                // One failed file does not stop the others, but it makes the whole restore return
                // prNothingDone.
                failed = true;
            } else {
                Log(PluginTr("Restoring table") + QStringLiteral(": ") + info.fileName(), kPlainLevel, kPerFileFlag);
            }
        }
    }
    component->Disconnect();
    return failed ? prNothingDone : prSuccess;
}

// After this, PerformRestore refuses to run until PrepareRestore has loaded parameters again.
int32_t TZEVPluginApplication::EndJob()
{
    FJobParams.reset();
    return prSuccess;
}

int32_t TZEVPluginApplication::ShowConfigForm()
{
    auto* page = new TfrmMySQLPLuginMain;
    page->setObjectName(QStringLiteral("frmMySQLPLuginMain"));
    FPage = page;
    ShowPage(page);
    try {
        page->Params().LoadFromXML(ItemData()->PluginData);
    } catch (...) {
        // A damaged item opens with the defaults.
    }
    // Runs after the parameters are read, since it fills the fields from them, and also after a
    // failed read, so the page is still usable.
    page->LoadFromParams();
    return prSuccess;
}

int32_t TZEVPluginApplication::SaveConfig()
{
    // FPage is null before a page was shown, after AnswerTaken, or once Qt has destroyed the page.
    if (!FPage)
        return prFailed;
    FPage->SaveToParams();
    const TZEVMySQLParams& params = FPage->Params();
    TZEVAdvancedPluginItemData* data = ItemData();
    data->PluginData = params.GetXML();
    // The identifier is made only on the first save; later saves keep it, so the item stays the
    // same one when its server or tables change.
    if (data->CustomItemStr.isEmpty())
        data->CustomItemStr = data->PrefixItemStr + QLatin1Char('_') + QString::fromLatin1(GenerateID({}, {}));
    data->CustomTitle = QStringLiteral("MySQL - ") + params.MySQLServer + QStringLiteral(" - ") + params.MySQLDatabase;
    TZEVNodeList* nodes = data->GetNodeList();
    // The list is rebuilt from the chosen tables, so a table unticked since the last save leaves
    // no node behind.
    nodes->Clear();
    for (const QString& table : params.GetMySQLTables()->Items()) {
        TZEVNodeItem* node = nodes->Add();
        node->Title = PluginTr("Table") + QLatin1Char(' ') + table;
        node->NodeID = "0";
        node->TypeStr = QStringLiteral("MySQL Table");
        node->NodeType = 2;
    }
    return prSuccess;
}

void TZEVPluginApplication::AnswerTaken()
{
    // The page goes once its answer is with the host (an answer too long for the host's buffer
    // keeps it for the next try); command 2 then finds none.
    if (!FPage)
        return;
    FPage->hide();
    FPage->deleteLater();
    // deleteLater destroys the page only when control returns to the event loop, so the pointer is
    // cleared by hand; until then SaveConfig would still find the old page.
    FPage = nullptr;
}

// The context must match the one in the translation files, and the database dialog uses the same
// string; a text without a translation comes back unchanged.
QString PluginTr(const char* text) { return QCoreApplication::translate("MySQLPlugin", text); }
