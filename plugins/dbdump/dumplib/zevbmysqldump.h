/* The MySQL dump library "zevbmysqldump.so": connects to a MySQL or MariaDB server, lists its
 * databases and base tables, dumps a table into an SQL file and runs statements. Texts are
 * UTF-8, numbers 32-bit, flags 0 or 1. Connection, options, lists and errors belong to the
 * calling thread: two threads share nothing. A text answer stays valid until the same function
 * is called again on that thread. */
#ifndef ZEVBMYSQLDUMP_H
#define ZEVBMYSQLDUMP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called by the library every ProgressStep rows of a dump with the rows done so far. */
typedef struct TZEVMySQLProgressBar {
    void (*Step)(void* context, int32_t rows);
    void* Context;
} TZEVMySQLProgressBar;

/* Asked about every 100 ms while ConnectServer, FindFirstDb or FindFirstTb waits on the server;
 * non-zero ends the wait at once. */
typedef int32_t (*TZEVMySQLAbortCheck)(void* context);

int32_t InitUpdDLL(void);
const char* GetDumpVersion(void);
int32_t ConnectServer(const char* host, const char* database, const char* user, const char* password);
void DisConnect(void);
int32_t SendPing(void);
int32_t SelectMyDB(const char* database);
int32_t ExecQuery(const char* sql);
void DoBackUp(const char* database, const char* table, const char* fileName, int32_t multiTable);
const char* GetTableStruct(void);
int32_t GetRecord(void);
const char* FindFirstDb(void);
const char* FindNextDb(void);
const char* FindFirstTb(const char* database);
const char* FindNextTb(void);
void SetDropOption(int32_t flag);
void SetLockOption(int32_t flag);
int32_t LastMyErrorNo(void);
const char* LastMyError(void);
void Set_C_FlagOption(int32_t flag);
void Set_T_FlagOption(int32_t flag);
void SetExInsOption(int32_t flag);
void SetProgressBar(const TZEVMySQLProgressBar* bar);
void SetProgressStep(int32_t step);
void SetWhereOption(const char* where, int32_t flag);
/* The port of the next ConnectServer (0: the client's default) and its time-out in seconds for
 * connecting and for each read or write (0: the client's defaults). */
void SetConnectOption(int32_t port, int32_t timeoutSeconds);
/* The abort check of the next ConnectServer, FindFirstDb and FindFirstTb calls of this thread
 * (NULL: none). An aborted call fails with error 2013 "Connection aborted" and leaves the thread
 * without a connection (a listing answers no names). */
void SetAbortCheck(TZEVMySQLAbortCheck check, void* context);

#ifdef __cplusplus
}
#endif

#endif
