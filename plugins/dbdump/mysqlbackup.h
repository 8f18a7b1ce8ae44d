// The dump component: connects to a MySQL server, lists databases and tables, dumps one table at
// a time into an SQL file and restores such a file statement by statement, all through the dump
// library "zevbmysqldump.so" (bound by name at creation). File names are in the suite's Windows
// form. A component is used by the thread that made it; the library keeps each thread's
// connection apart.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>

// Records handed to the events (texts cut to the lengths they are declared with).
struct TServerInfo {
    QString Host;     // at most 40 characters
    QString User;     // at most 40
    QString Database; // at most 40
};
struct TMyErrRec {
    QString Message; // at most 255
    int ErrorNo = 0;
};
struct TMyDumpRec {
    QString Table;    // at most 100
    QString Database; // at most 100
    int Records = 0;
};

// What a progress bar offers the component.
class IMySQLProgressBar {
public:
    virtual ~IMySQLProgressBar() = default;
    virtual void SetPosition(int position) = 0;
    virtual void StepBy(int delta) = 0;
};

class TMySQLBackUp {
public:
    TMySQLBackUp();
    virtual ~TMySQLBackUp();
    TMySQLBackUp(const TMySQLBackUp&) = delete;
    TMySQLBackUp& operator=(const TMySQLBackUp&) = delete;

    // The folder "zevbmysqldump.so" is loaded from; empty: the folder of the library or program
    // that holds this code. Read when the library is not loaded yet.
    static QString LibraryFolder;
    static constexpr const char* LibraryName = "zevbmysqldump.so";

    QString DumpVersion() const { return FDumpVersion; }
    const QStringList& Databases() const { return FDatabases; }
    const QStringList& Tables() const { return FTables; }
    const QStringList& SQL() const { return FSQL; }
    void SetSQL(const QStringList& lines) { FSQL = lines; }
    bool Connected() const { return FConnected; }
    // The record count of the last dump (-1 when it failed or does not read back).
    int BackUpRecords();

    QString Database = QStringLiteral("mysql");
    QString BackFileName;
    QString RestoreFileName;
    QString LogFileName;
    QString Host = QStringLiteral("localhost");
    int Port = 3306;
    // Seconds for connecting and for each read or write of the connection.
    int Timeout = 30;
    QString User = QStringLiteral("Administrator");
    QString Password;
    bool LockOpt = true;
    bool DropOpt = true;
    bool tOption = false;
    bool cOption = true;
    bool ExtInsOpt = true;
    bool MultiTbOpt = true;
    bool LogFileOpt = true;
    bool WriteLogHeading = false;
    bool WhereOpt = false;
    QString SqlWhere;
    IMySQLProgressBar* ProgressBar = nullptr;
    int ProgressStep = 100;

    std::function<void(TMySQLBackUp* sender, const TServerInfo& data)> OnServerConnect;
    std::function<void(TMySQLBackUp* sender, const TMyErrRec& errInfo)> OnMyDataError;
    std::function<void(TMySQLBackUp* sender, const TMyDumpRec& dumpInfo)> OnAfterDump;
    std::function<void(TMySQLBackUp* sender)> OnDisconnect;
    std::function<void(TMySQLBackUp* sender, const QString& prgError)> OnActionError;
    // Asked on the calling thread about every 100 ms while Connect, GetDatabases or GetTables
    // waits on the server; true ends the wait at once (the connect fails as not connected, a
    // listing ends empty and the connection is closed). Empty: never.
    std::function<bool()> ShouldAbort;

    void Connect();
    void Disconnect();
    // The statement in SQL (its lines, each followed by CR LF) on Database: 0 or more, or -1.
    int ExecSQL();
    int GetDatabases();
    int GetTables(const QString& database);
    // Dumps the table, then reads what it wrote back as Restore does: a table the restore would
    // refuse fails (its part of the file removed, the reason through OnActionError and
    // LastDumpRefusal, -1 records).
    bool BackUpTable(const QString& tableName);
    // Why the last dump does not read back; empty when it does (or failed otherwise).
    const QString& LastDumpRefusal() const { return FDumpRefusal; }
    // The statements of RestoreFileName: the sum of their answers, 0 when not connected or the
    // file is missing, -1 when the file cannot be read or a statement fails.
    int Restore();
    void ActionError(const QString& text);

    // The last records handed to the events.
    const TServerInfo& LastServerInfo() const { return FServerInfo; }
    const TMyErrRec& LastError() const { return FErrRec; }
    const TMyDumpRec& LastDump() const { return FDumpRec; }

private:
    void RaiseDataError();
    bool SetProgress();
    QString CheckDumpReadsBack(const QString& fileName, qint64 start);
    QString FDumpRefusal;
    bool FReady = false;
    bool FConnected = false;
    QString FDumpVersion;
    QStringList FDatabases;
    QStringList FTables;
    QStringList FSQL;
    TServerInfo FServerInfo;
    TMyErrRec FErrRec;
    TMyDumpRec FDumpRec;
    int FRecords = 0;
};

// The class the MySQL plug-in uses.
class TZEVMySQL : public TMySQLBackUp {
public:
    TZEVMySQL() = default;
};
