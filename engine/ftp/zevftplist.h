// A remote directory listing and the parser of its lines (Unix and DOS forms).
#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

struct TZEVFTPListItem {
    QString Name;
    int Kind = 1;      // 0 directory, 1 file
    qint64 Size = 0;   // -1 when the listing does not tell (names only)
    QDateTime Modified; // as the listing gives it; invalid when it gives none
};

class TZEVFTPList {
public:
    TZEVFTPList() = default;
    TZEVFTPList(const TZEVFTPList&) = delete;
    TZEVFTPList& operator=(const TZEVFTPList&) = delete;

    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    TZEVFTPListItem* GetItem(int index) const { return FItems.at(size_t(index)).get(); }
    TZEVFTPListItem* Add();
    void Assign(const TZEVFTPList& source);
    // True when an item's name equals the text without regard to case.
    bool Contains(const QString& name) const;

private:
    std::vector<std::unique_ptr<TZEVFTPListItem>> FItems;
};

namespace zevftp {

// One line of a detailed listing as the server sent it (name still in wire bytes).
struct TListLine {
    QByteArray Name;
    int Kind = 1;
    qint64 Size = 0;
    QDateTime Modified;
};

// What a listing line is: an entry, a line that names none ("total 12", blank, a name holding CR
// or NUL) or a form this parser does not know.
enum class TLineRead { Entry, NoEntry, Unknown };

// Reads a Unix ("drwxr-xr-x 2 owner group 4096 Jan  1 12:00 name"), ISO-dated Unix ("-rw-r--r-- 1
// owner group 12 2024-01-31 12:00 name", "...12 01-31 12:00 name", "...12 2024-01-31 12:00:05.5 +0100
// name") or DOS ("01-31-20  10:22AM  <DIR>  name") listing line. now: the moment that decides the
// year of dates given without one.
TLineRead ReadListLine(const QByteArray& line, TListLine& out, const QDateTime& now = QDateTime::currentDateTime());
// True when ReadListLine finds an entry.
bool ParseListLine(const QByteArray& line, TListLine& out, const QDateTime& now = QDateTime::currentDateTime());
// Reads a machine listing line ("type=file;size=12;modify=20240131120000; name"); its times are
// UTC and come back as local time. The current and parent folder name no entry.
TLineRead ReadMachineListLine(const QByteArray& line, TListLine& out);

// A wire name as text: UTF-8 when it is valid UTF-8, else the 8-bit code page.
QString DecodeName(const QByteArray& wire);
// A name for the wire: the 8-bit code page when it holds every character, else UTF-8.
QByteArray EncodeName(const QString& name);

} // namespace zevftp
