// Reading of dump files as a restore replays them: the statements, split where the dump ends
// them, and the statement kinds the dump writes (nothing else is replayed).
#pragma once
#include <QString>
#include <functional>

class QIODevice;

namespace mysqldumpfile {

// The statements of a dump file after its version line, each without its final ";". A
// statement ends with the first line whose last character is a ";" outside quotes, so names and
// values may hold line breaks (kept as written) and ";"; "#" lines outside a statement's quotes
// and blank lines between statements are skipped.
class TDumpReader {
public:
    explicit TDumpReader(QIODevice& file) : FFile(file) {}
    // The next line without its end, which goes into ending.
    QString ReadLine(QString* ending = nullptr);
    // The next statement; false at the end of the file (a last statement without its ";" is
    // cut and never sent). onLine is called for each line read.
    bool Next(QString& statement, const std::function<void()>& onLine = {});

private:
    QIODevice& FFile;
};

// The statement kinds the dump writes, each on a backtick-quoted name; nothing else is replayed
// (a file read, a server setting or a routine from an archive never reaches the server).
// An INSERT holds rows of literals only; a CREATE TABLE holds column and key definitions and table
// options only (no query, no data or index directory, no connection elsewhere).
bool IsDumpStatement(const QString& statement);
// Why a statement is not replayed ("of a kind no dump writes", "with a query inside", ...); empty
// when it is.
QString RefusalOf(const QString& statement);

} // namespace mysqldumpfile
