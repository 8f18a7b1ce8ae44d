/*
 * Loads the dump library at run time and drives it as a Qt component that connects, lists, backs
 * up and restores, reporting through callbacks. The constructor binds the functions, and Connect
 * must succeed before tables are dumped or restored. A backup sets the options, lets the library
 * write the file and then reads the new part back with the reader the restore uses. A restore
 * checks the whole file first and then sends each statement, rebuilt from its parts, through
 * ExecSQL. The library keeps its state per thread, so a component's calls belong on the thread
 * that connected.
 */
#include "mysqlbackup.h"
#include "dumplib/zevbmysqldump.h"
#include "mysqldumpfile.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <dlfcn.h>
#include <unistd.h>
#include <mutex>
#include <stdexcept>

// Empty means the folder of the module this code is in. It matters only until the library is
// loaded; a later change has no effect in this process.
QString TMySQLBackUp::LibraryFolder;

namespace {

// The library's functions, bound once per process; a function the library lacks stays null
// and fails the operation that needs it.
struct TDumpLibrary {
    // Doubles as the mark that loading is done. Nothing here unloads the library, so the bound
    // pointers stay usable.
    void* Handle = nullptr;
    // The types are taken from the declarations in the header, so a changed signature there
    // reaches the calls made through these pointers.
    decltype(&::InitUpdDLL) InitUpdDLL = nullptr;
    decltype(&::GetDumpVersion) GetDumpVersion = nullptr;
    decltype(&::ConnectServer) ConnectServer = nullptr;
    decltype(&::DisConnect) DisConnect = nullptr;
    decltype(&::SendPing) SendPing = nullptr;
    decltype(&::SelectMyDB) SelectMyDB = nullptr;
    decltype(&::ExecQuery) ExecQuery = nullptr;
    decltype(&::DoBackUp) DoBackUp = nullptr;
    decltype(&::GetTableStruct) GetTableStruct = nullptr;
    decltype(&::GetRecord) GetRecord = nullptr;
    decltype(&::FindFirstDb) FindFirstDb = nullptr;
    decltype(&::FindNextDb) FindNextDb = nullptr;
    decltype(&::FindFirstTb) FindFirstTb = nullptr;
    decltype(&::FindNextTb) FindNextTb = nullptr;
    decltype(&::SetDropOption) SetDropOption = nullptr;
    decltype(&::SetLockOption) SetLockOption = nullptr;
    decltype(&::LastMyErrorNo) LastMyErrorNo = nullptr;
    decltype(&::LastMyError) LastMyError = nullptr;
    decltype(&::Set_C_FlagOption) Set_C_FlagOption = nullptr;
    decltype(&::Set_T_FlagOption) Set_T_FlagOption = nullptr;
    decltype(&::SetExInsOption) SetExInsOption = nullptr;
    decltype(&::SetProgressBar) SetProgressBar = nullptr;
    decltype(&::SetProgressStep) SetProgressStep = nullptr;
    decltype(&::SetWhereOption) SetWhereOption = nullptr;
    decltype(&::SetConnectOption) SetConnectOption = nullptr;
    decltype(&::SetAbortCheck) SetAbortCheck = nullptr;
};

// Guards the loading only. Calls through gLibrary take no lock, which works because each
// component's constructor goes through the loading first and the pointers do not change
// afterwards.
std::mutex gLibraryLock;
TDumpLibrary gLibrary;

// Looks up which loaded file holds this very function, so inside a plugin it gives the plugin's
// folder and not the program's. The program's folder serves when the lookup fails.
QString OwnFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) && info.dli_fname && *info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QCoreApplication::applicationDirPath();
}

template <class F>
void Bind(void* handle, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(handle, name));
}

// Loads the library by its absolute path (no search, no current folder) when the process does
// not hold it yet; throws when it cannot.
void LoadMySQLLibrary()
{
    std::lock_guard<std::mutex> lock(gLibraryLock);
    if (gLibrary.Handle)
        return;
    const QString folder = TMySQLBackUp::LibraryFolder.isEmpty() ? OwnFolder() : TMySQLBackUp::LibraryFolder;
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(TMySQLBackUp::LibraryName));
    // With RTLD_NOW a library whose own dependencies do not resolve fails here and not in the
    // middle of a dump; RTLD_LOCAL keeps its symbols from serving libraries loaded later. A
    // failure leaves Handle null, so the next component tries again.
    void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw std::runtime_error(QStringLiteral("Dynamic library %1 not found")
                                     .arg(QLatin1String(TMySQLBackUp::LibraryName)).toStdString());
    TDumpLibrary& l = gLibrary;
    l.Handle = handle;
    Bind(handle, "InitUpdDLL", l.InitUpdDLL);
    Bind(handle, "GetDumpVersion", l.GetDumpVersion);
    Bind(handle, "ConnectServer", l.ConnectServer);
    Bind(handle, "DisConnect", l.DisConnect);
    Bind(handle, "SendPing", l.SendPing);
    Bind(handle, "SelectMyDB", l.SelectMyDB);
    Bind(handle, "ExecQuery", l.ExecQuery);
    Bind(handle, "DoBackUp", l.DoBackUp);
    Bind(handle, "GetTableStruct", l.GetTableStruct);
    Bind(handle, "GetRecord", l.GetRecord);
    Bind(handle, "FindFirstDb", l.FindFirstDb);
    Bind(handle, "FindNextDb", l.FindNextDb);
    Bind(handle, "FindFirstTb", l.FindFirstTb);
    Bind(handle, "FindNextTb", l.FindNextTb);
    Bind(handle, "SetDropOption", l.SetDropOption);
    Bind(handle, "SetLockOption", l.SetLockOption);
    Bind(handle, "LastMyErrorNo", l.LastMyErrorNo);
    Bind(handle, "LastMyError", l.LastMyError);
    Bind(handle, "Set_C_FlagOption", l.Set_C_FlagOption);
    Bind(handle, "Set_T_FlagOption", l.Set_T_FlagOption);
    Bind(handle, "SetExInsOption", l.SetExInsOption);
    Bind(handle, "SetProgressBar", l.SetProgressBar);
    Bind(handle, "SetProgressStep", l.SetProgressStep);
    Bind(handle, "SetWhereOption", l.SetWhereOption);
    Bind(handle, "SetConnectOption", l.SetConnectOption);
    Bind(handle, "SetAbortCheck", l.SetAbortCheck);
}

// A bound function, or an exception naming the one that is missing.
template <class F>
F Need(F function, const char* name)
{
    if (!function)
        throw std::runtime_error(std::string("Function ") + name + " not found in " + TMySQLBackUp::LibraryName);
    return function;
}
// Uses the name twice, as pointer and as text: LIB(GetRecord)() calls Need(gLibrary.GetRecord,
// "GetRecord") and then the function it returns.
#define LIB(name) Need(gLibrary.name, #name)

QByteArray Text(const QString& text)
{
    return text.toUtf8();
}

// Copies the text at once, since the library writes its next answer into the same place; a null
// answer becomes an empty string.
QString Answer(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

void StepProgressBar(void* context, int32_t rows)
{
    static_cast<IMySQLProgressBar*>(context)->SetPosition(rows);
}

} // namespace

TMySQLBackUp::TMySQLBackUp()
{
    // Nothing thrown while loading leaves the constructor. FReady then stays false, and Connect
    // returns without trying.
    try {
        LoadMySQLLibrary();
        if (LIB(InitUpdDLL)() > 0) {
            FReady = true;
            FDumpVersion = Answer(LIB(GetDumpVersion)());
        }
    } catch (...) {
        // The component exists and is not ready.
    }
}

TMySQLBackUp::~TMySQLBackUp() = default;

void TMySQLBackUp::RaiseDataError()
{
    // Reads the error the library holds for this thread, so it must follow the failed call before
    // another one can replace it. The message is cut to 255 characters.
    FErrRec.Message = Answer(LIB(LastMyError)()).left(255);
    FErrRec.ErrorNo = LIB(LastMyErrorNo)();
    if (OnMyDataError)
        OnMyDataError(this, FErrRec);
}

void TMySQLBackUp::ActionError(const QString& text)
{
    if (OnActionError)
        OnActionError(this, text);
}

namespace {
// The component's ShouldAbort as the library's abort check for the calls of one step on this
// thread (a step within another keeps the outer one's).
class TAbortScope {
public:
    explicit TAbortScope(TMySQLBackUp* component)
    {
        // Taken before the test below, so an inner scope points to the outer one and its Fired
        // gives the same answer. Connect relies on this: it opens a scope and then calls
        // GetDatabases, which opens another. Without ShouldAbort both stay null and Fired is
        // false.
        FActive = tActive;
        if (!component->ShouldAbort || !gLibrary.SetAbortCheck || tActive)
            return;
        gLibrary.SetAbortCheck(&Check, this);
        FComponent = component;
        FActive = tActive = this;
    }
    // Whether the library was told to abort (it then closed its connection).
    bool Fired() const { return FActive && FActive->FFired; }
    ~TAbortScope()
    {
        // Only the scope that installed the check takes it out; an inner one that ends first
        // leaves the outer one's at work.
        if (FActive == this) {
            gLibrary.SetAbortCheck(nullptr, nullptr);
            tActive = nullptr;
        }
    }
    // The library holds this object's address as the check's context, and a copy would not be the
    // object it calls.
    TAbortScope(const TAbortScope&) = delete;
    TAbortScope& operator=(const TAbortScope&) = delete;

private:
    static int32_t Check(void* context)
    {
        auto* self = static_cast<TAbortScope*>(context);
        try {
            // Once true it stays true and ShouldAbort is not asked again. An exception must not
            // travel through the library's code, so it counts as a wish to abort.
            self->FFired = self->FFired || self->FComponent->ShouldAbort();
        } catch (...) {
            self->FFired = true;
        }
        return self->FFired ? 1 : 0;
    }
    TMySQLBackUp* FComponent = nullptr;
    TAbortScope* FActive = nullptr; // the scope whose check is installed
    bool FFired = false;
    // Per thread, as the library's own abort check is.
    static thread_local TAbortScope* tActive;
};
thread_local TAbortScope* TAbortScope::tActive = nullptr;
} // namespace

void TMySQLBackUp::Connect()
{
    FConnected = false;
    if (!FReady)
        return;
    try {
        // Tested and not fetched through LIB, so a library without this function still connects,
        // with its own defaults.
        if (gLibrary.SetConnectOption)
            gLibrary.SetConnectOption(Port, Timeout);
        const TAbortScope abortable(this);
        const int answer = LIB(ConnectServer)(Text(Host).constData(), Text(Database).constData(),
                                               Text(User).constData(), Text(Password).constData());
        if (answer == 1) {
            // Set before the listing, because GetDatabases clears it again when the abort check
            // fires; the connection is then already closed, and an error is raised instead of
            // OnServerConnect.
            FConnected = true;
            GetDatabases();
            if (abortable.Fired()) {
                RaiseDataError();
                return;
            }
            FServerInfo = {Host.left(40), User.left(40), Database.left(40)};
            if (OnServerConnect)
                OnServerConnect(this, FServerInfo);
        } else {
            RaiseDataError();
        }
    } catch (const std::exception& e) {
        // The number 0 marks a failure on this side, such as a missing function, and not one the
        // server reported.
        FErrRec = {QString::fromStdString(e.what()).left(255), 0};
        if (OnMyDataError)
            OnMyDataError(this, FErrRec);
    }
}

void TMySQLBackUp::Disconnect()
{
    try {
        if (FConnected && FReady) {
            FConnected = false;
            LIB(DisConnect)();
            if (OnDisconnect)
                OnDisconnect(this);
        }
    } catch (...) {
    }
    FConnected = false;
}

int TMySQLBackUp::ExecSQL()
{
    if (!FConnected)
        return -1;
    try {
        // Selected before each statement, so names without a database mean the current Database
        // even when it has changed since connecting. With an empty Database the library changes
        // nothing and answers 0.
        if (LIB(SelectMyDB)(Text(Database).constData()) != 0)
            return -1;
        QByteArray statement;
        // The lines of FSQL form one statement, each ended by a line break: "SELECT 1" and "FROM
        // t" are sent together in one call.
        for (const QString& line : std::as_const(FSQL))
            statement += Text(line) + "\r\n";
        const int answer = LIB(ExecQuery)(statement.constData());
        if (answer >= 0)
            return answer;
        RaiseDataError();
        return -1;
    } catch (...) {
        ActionError(QStringLiteral("SQL-Error"));
        return -1;
    }
}

int TMySQLBackUp::GetDatabases()
{
    FDatabases.clear();
    // The tables belong to a database of the old list, so they go with it.
    FTables.clear();
    try {
        const TAbortScope abortable(this);
        // A blank name ends the listing, which is how the library marks the end of the names and
        // also a failure.
        for (QString name = Answer(LIB(FindFirstDb)()); !name.trimmed().isEmpty(); name = Answer(LIB(FindNextDb)()))
            FDatabases.append(name);
        if (abortable.Fired())
            FConnected = false;
        return int(FDatabases.size());
    } catch (...) {
        ActionError(QStringLiteral("GetDatabase-Error"));
        return 0;
    }
}

int TMySQLBackUp::GetTables(const QString& database)
{
    FTables.clear();
    try {
        const TAbortScope abortable(this);
        const QByteArray db = Text(database);
        for (QString name = Answer(LIB(FindFirstTb)(db.constData())); !name.trimmed().isEmpty();
             name = Answer(LIB(FindNextTb)()))
            FTables.append(name);
        // An aborted listing has closed the connection in the library, so the component must not
        // go on as connected.
        if (abortable.Fired())
            FConnected = false;
        return int(FTables.size());
    } catch (...) {
        ActionError(QStringLiteral("GetTable-Error"));
        return 0;
    }
}

bool TMySQLBackUp::SetProgress()
{
    if (!ProgressBar)
        return false;
    static thread_local TZEVMySQLProgressBar bar;
    // ProgressBar travels as the context and comes back to StepProgressBar on each step, so it
    // must outlive the dump; BackUpTable takes the bar off again afterwards.
    bar = {&StepProgressBar, ProgressBar};
    LIB(SetProgressBar)(&bar);
    LIB(SetProgressStep)(ProgressStep);
    return true;
}

bool TMySQLBackUp::BackUpTable(const QString& tableName)
{
    FDumpRefusal.clear();
    if (!FConnected)
        return false;
    try {
        const bool multiTable = MultiTbOpt;
        // All options are set before each dump, as the library keeps them per thread and another
        // component on this thread may have left its own. The condition is cleared for the same
        // reason.
        if (WhereOpt)
            LIB(SetWhereOption)(Text(SqlWhere).constData(), 1);
        else
            LIB(SetWhereOption)("", 0);

        QFile log;
        if (LogFileOpt && !LogFileName.trimmed().isEmpty()) {
            log.setFileName(zevb::platform::NativePath(LogFileName));
            // A backup of a single table starts the log anew; in multi-table mode the lines of all
            // tables collect in one log.
            if (!log.exists() || !MultiTbOpt) {
                QFile fresh(log.fileName());
                if (fresh.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    fresh.close();
            }
            log.open(QIODevice::WriteOnly | QIODevice::Append);
        }
        if (!log.isOpen())
            ActionError(QStringLiteral("Logfile-Error"));

        LIB(SetDropOption)(DropOpt);
        LIB(SetLockOption)(LockOpt);
        LIB(Set_C_FlagOption)(cOption);
        LIB(Set_T_FlagOption)(tOption);
        LIB(SetExInsOption)(ExtInsOpt);
        const bool withBar = SetProgress();

        const QByteArray file = zevb::platform::NativePathBytes(BackFileName);
        // Where this table's part of the file starts (the library adds to the file in multi-table mode).
        const qint64 start = multiTable ? QFileInfo(QFile::decodeName(file)).size() : 0;
        LIB(DoBackUp)(Text(Database).constData(), Text(tableName).constData(), file.constData(), multiTable ? 1 : 0);
        if (withBar)
            LIB(SetProgressBar)(nullptr);
        int records = LIB(GetRecord)();
        if (records >= 0) {
            // Only a dump the library calls successful is read back. A refusal turns its count
            // into -1, for the log and OnAfterDump too.
            FDumpRefusal = CheckDumpReadsBack(QFile::decodeName(file), start);
            if (!FDumpRefusal.isEmpty()) {
                records = -1;
                ActionError(FDumpRefusal);
            }
        }
        FDumpRec = {tableName.left(100), Database.left(100), records};
        if (OnAfterDump)
            OnAfterDump(this, FDumpRec);

        if (log.isOpen()) {
            QByteArray text;
            if (WriteLogHeading) {
                // The heading is written once; the flag stays off until it is set again from
                // outside.
                WriteLogHeading = false;
                text += "MySQL-Table Backup  Date: " +
                        QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toUtf8() + "\n";
                text += "MySQL - Server / User : " + Text(Host) + " / " + Text(User) + "\n";
                text += QByteArray(43, '-') + "\n\n";
            }
            text += "Database: \"" + Text(Database) + "\" Table: \"" + Text(tableName) +
                    "\" -> Records: " + QByteArray::number(records) + "\n";
            log.write(text);
            log.flush();
            log.close();
        }
        if (withBar)
            ProgressBar->SetPosition(0);
        // False also for a table dumped without rows; BackUpRecords tells that case (0) from a
        // failure (-1).
        return records > 0;
    } catch (...) {
        ActionError(QStringLiteral("Backup-Error"));
        return false;
    }
}

QString TMySQLBackUp::CheckDumpReadsBack(const QString& fileName, qint64 start)
{
    QFile file(fileName);
    // Opened for writing as well, because a refused part is cut off through the same file.
    if (!file.open(QIODevice::ReadWrite) || !file.seek(start))
        return QStringLiteral("Cannot read the dump file back");
    mysqldumpfile::TDumpReader reader(file);
    QString refusal;
    // Only a file read from its beginning has the version line, and reading it here moves the
    // reader past it. The first character, "#", is dropped before comparing, so "#zevbmysqldump
    // 1.0" matches "zevbmysqldump 1.0".
    if (start == 0 && reader.ReadLine().mid(1) != FDumpVersion)
        refusal = QStringLiteral("Excuse, but I cannot read this Dump-File");
    else
        refusal = mysqldumpfile::FirstRefusal(reader);
    // A table the restore would refuse leaves the file as it was before it: the other tables of
    // the file still restore.
    if (!refusal.isEmpty() && (!file.resize(start) || ::fsync(file.handle()) != 0))
        refusal += QStringLiteral(" (the dump file could not be cut back)");
    return refusal;
}

int TMySQLBackUp::BackUpRecords()
{
    try {
        // The library still holds its own count for a table refused on reading back, say 250; the
        // stored refusal makes that -1.
        FRecords = FDumpRefusal.isEmpty() ? LIB(GetRecord)() : -1;
        return FRecords;
    } catch (...) {
        ActionError(QStringLiteral("ReadRecords-Error"));
        return 0;
    }
}

int TMySQLBackUp::Restore()
{
    // The answer is the number of rows the statements changed, 0 also when there is no connection
    // or no file, and -1 after a refusal or a failed statement. Nothing here undoes statements
    // already sent.
    if (!FConnected)
        return 0;
    try {
        if (ProgressBar)
            SetProgress();
        FSQL.clear();
        QFile file(zevb::platform::NativePath(RestoreFileName));
        if (RestoreFileName.isEmpty() || !file.exists())
            return 0;
        if (!file.open(QIODevice::ReadOnly)) {
            ActionError(QStringLiteral("Restore-File-Error"));
            return -1;
        }
        mysqldumpfile::TDumpReader reader(file);
        if (reader.ReadLine().mid(1) != FDumpVersion) {
            ActionError(QStringLiteral("Excuse, but I cannot read this Dump-File"));
            return -1;
        }
        // The whole file is read into parts before its first statement is sent: a file that
        // holds anything else changes nothing.
        const qint64 start = file.pos();
        const QString refused = mysqldumpfile::FirstRefusal(reader);
        if (!refused.isEmpty()) {
            ActionError(refused);
            return -1;
        }
        // The check has read on through the file, so the second pass goes back to just after the
        // version line.
        if (!file.seek(start)) {
            ActionError(QStringLiteral("Restore-File-Error"));
            return -1;
        }
        // The session the statements are written for: the dump's character set, and an SQL mode
        // with backslash escapes and backtick names, whatever the server's defaults. A MariaDB
        // server (only it reads the "/*M!" text, and it joins the two texts) also keeps the
        // options an engine defines on a table of another engine, as the dumped table had them.
        for (const char* setting : {"SET NAMES utf8mb4", "SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO' /*M!100000 "
                                                         "',IGNORE_BAD_TABLE_OPTIONS' */"}) {
            FSQL = QStringList{QString::fromLatin1(setting)};
            const int answer = ExecSQL();
            FSQL.clear();
            if (answer < 0)
                return -1;
        }
        int total = 0;
        auto step = [this] {
            if (ProgressBar)
                ProgressBar->StepBy(1);
        };
        // Each statement is read again and sent as the text written from its parts; the file
        // is never passed on.
        QString statement;
        mysqldumpfile::TDumpStatement parts;
        while (reader.Next(statement, step)) {
            // Checked again although the first pass accepted the file, since the statements are
            // read from it a second time and only what is read now gets sent.
            QString refusal = reader.Refusal();
            if (refusal.isEmpty())
                refusal = mysqldumpfile::ReadStatement(statement, parts);
            int answer = -1;
            if (!refusal.isEmpty()) {
                ActionError(mysqldumpfile::RefusalMessage(refusal, statement));
            } else {
                const QString built = mysqldumpfile::BuildStatement(parts);
                // Nothing to send is no failure: the loop goes on and the total stays as it is.
                if (built.isEmpty())
                    continue;
                FSQL = QStringList{built};
                answer = ExecSQL();
                FSQL.clear();
            }
            if (answer < 0) {
                // The file's table locks end with it.
                FSQL = QStringList{QStringLiteral("UNLOCK TABLES")};
                // Its answer is ignored, because the restore has failed already; the -1 replaces
                // the rows counted so far.
                ExecSQL();
                FSQL.clear();
                total = -1;
                break;
            }
            // Inserts of 250 and 40 rows give 290; statements that change no rows add 0.
            total += answer;
        }
        if (ProgressBar)
            ProgressBar->SetPosition(0);
        return total;
    } catch (...) {
        ActionError(QStringLiteral("Restore-Error"));
        return 0;
    }
}
