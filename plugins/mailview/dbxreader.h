// Reader of mail folder stores (".dbx"): one record per message or, for the folder list store,
// per folder, in the order of the store's index tree; and the stored text of one message.
//
// All integers are little-endian; an offset of 0, or one with the top bit set, means "none".
// The reader only reads: it checks no signature or version, and damage ends a branch, skips a
// record or ends a text without a message. Reads past the end of the file end the walk; the
// records met before stay in the list. A record the index lists again is not read again, a text
// field keeps at most 4,096 bytes, and records whose data exceed the store's size by 1 MB end
// the walk, so a store takes memory in proportion to its size.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>

class QIODevice;

// A folder of "folders.dbx".
struct Toe5_FolderInfo {
    quint32 FolderIndex = 0;  // id 0x80
    quint32 ParentIndex = 0;  // id 0x81
    QString FolderName;       // id 0x02
    QString FileName;         // id 0x03: the store file of the folder
};

// A message of a folder store. Texts are widened from the system code page as stored; FILETIMEs
// are 100-ns ticks since 1601-01-01 UTC.
struct Toe5_MessageInfo {
    quint32 MessageIndex = 0; // id 0x80
    quint32 Flags = 0;        // id 0x01 (three bytes) or 0x81; see the flag constants below
    QString Text1B;           // id 0x1B
    QString Text1A;           // id 0x1A
    QString Text07;           // id 0x07
    quint64 Time02 = 0;       // id 0x02
    quint64 ReceivedTime = 0; // id 0x12
    QString Subject;          // id 0x08
    QString Sender;           // id 0x0D
    QString Text09;           // id 0x09
    QString Recipient;        // id 0x13
    QString Text0E;           // id 0x0E
    QString Text0A;           // id 0x0A
    QString Text0B;           // id 0x0B
    quint32 MessageSize = 0;  // id 0x91
    qint32 TextAddress = 0;   // id 0x04 (32-bit value) or 0x84: the first text block
    quint32 RecordOffset = 0; // the record's own offset
};

constexpr quint32 oe5FlagTextInStore = 0x0001; // not set: the message was not downloaded
constexpr quint32 oe5FlagRead = 0x0080;
constexpr quint32 oe5FlagAttachments = 0x4000;

class TZEVDBXReader {
public:
    // With cancelled, every walk and text read checks it and ends once it is set (what was read
    // before stays).
    explicit TZEVDBXReader(const std::atomic<bool>* cancelled = nullptr) : FCancelled(cancelled) {}

    // Appends one record per message (or per folder that names a store file) in walk order.
    // A missing list does nothing; every error is swallowed. Paths are Windows-form.
    void ReadIndex(const QString& fileName, QList<Toe5_MessageInfo>* list);
    void ReadIndex(const QString& fileName, QList<Toe5_FolderInfo>* list);

    // Appends the stored text of the message whose first block is at textAddress. An address of
    // 0 or less, an empty store, a block whose own offset differs, one that claims more than
    // 512 bytes and one reached a second time end the text; the bytes before stay written.
    void ReadMessageText(const QString& fileName, qint32 textAddress, QIODevice* destination);

    // A FILETIME (UTC) as a local date-time.
    static QDateTime FileTimeToLocalDateTime(quint64 fileTime);

    class TSource; // the open store

private:
    template <class Record>
    void ReadIndexOf(const QString& fileName, QList<Record>* list);
    static qint32 ReadItemCount(TSource& file);
    template <class Record>
    static void ReadIndexNode(TSource& file, quint32 offset, QList<Record>& list);
    static bool ReadFolderRecord(TSource& file, quint32 offset, QList<Toe5_FolderInfo>& list);
    static bool ReadMessageRecord(TSource& file, quint32 offset, QList<Toe5_MessageInfo>& list);

    const std::atomic<bool>* FCancelled;
};
