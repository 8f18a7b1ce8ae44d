// The text of a file as the text viewer reads it: decoding of 8-bit text (UTF-8, whose
// invalid bytes read as Windows-1252, or Windows-1252) and UTF-16 of either byte order, a
// UTF-8 check that runs chunk by chunk, a paged reader that keeps a few blocks of a file of any
// size, and the search over a whole file. Nothing here touches widgets: the search and the
// check run on worker threads, each with its own file handle.
#pragma once
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

enum TZEVTextEncoding { teUtf8, teAnsi, teUtf16LE, teUtf16BE };

// Bytes of one code unit: 2 for UTF-16, else 1.
inline int TextUnitSize(TZEVTextEncoding encoding)
{
    return encoding == teUtf16LE || encoding == teUtf16BE ? 2 : 1;
}

// Decodes n bytes. With offsets, offsets[i] is the byte index where UTF-16 unit i starts (both
// units of a pair get the pair's start) and offsets[size] = n. A byte that does not start a
// valid UTF-8 sequence reads as its Windows-1252 character; a lone last byte of UTF-16 as
// U+FFFD.
void DecodeText(const char* data, qsizetype n, TZEVTextEncoding encoding, QString& out,
                std::vector<int>* offsets = nullptr);
// The bytes that the first `units` UTF-16 units of DecodeText(data, n) come from.
qsizetype DecodedByteLength(const char* data, qsizetype n, TZEVTextEncoding encoding, qsizetype units);
// The length of the longest prefix of the n bytes that does not end inside a character (the
// bytes of an incomplete last UTF-8 sequence or UTF-16 pair are left off).
qsizetype CompleteTextPrefix(const char* data, qsizetype n, TZEVTextEncoding encoding);

// Checks UTF-8 chunk by chunk (a sequence may be split between chunks).
class TZEVUtf8Check {
public:
    // False once an invalid sequence was seen.
    bool Feed(const char* data, qsizetype n);
    // The end of the text: false when it ends inside a sequence or anything was invalid.
    bool Finish();
    bool Valid() const { return FValid; }

private:
    QByteArray FCarry;
    bool FValid = true;
};

// Reads a file by blocks, keeping the last few in memory; never the whole file.
class TZEVPagedFile {
public:
    static constexpr qint64 BlockSize = 64 * 1024;
    static constexpr int CachedBlocks = 64;

    ~TZEVPagedFile() { Close(); }
    // False with errno's text when the file cannot be opened or is not a regular file.
    bool Open(const QString& nativePath, QString* errorText = nullptr);
    void Close();
    bool IsOpen() const { return FHandle >= 0; }
    // The size at opening.
    qint64 Size() const { return FSize; }
    // Up to len bytes from offset (fewer at the end, or when the file shrank since).
    QByteArray Read(qint64 offset, qint64 len);
    // Forgets the cached blocks.
    void Flush() { FBlocks.clear(); }

private:
    struct TBlock {
        qint64 Index;
        QByteArray Data;
    };
    const QByteArray& Block(qint64 index);

    int FHandle = -1;
    qint64 FSize = 0;
    std::list<TBlock> FBlocks; // most recent first
};

// One search over a file: the text in the file's encoding, from an offset, forward or
// backward, with case and whole-word options.
struct TZEVTextSearch {
    QString Path;           // native
    TZEVTextEncoding Encoding = teUtf8;
    qint64 DataStart = 0;   // after a byte-order mark
    qint64 Size = 0;        // the part of the file to search: [DataStart, Size)
    QString Text;
    bool Backward = false;
    bool MatchCase = false;
    bool WholeWords = false;
    // Forward: the first match starting at or after From; backward: the last match ending at or
    // before From.
    qint64 From = 0;

    // Byte range of the match; false when there is none, the search was cancelled or the file
    // cannot be read.
    bool Run(const std::atomic<bool>& cancel, qint64& matchStart, qint64& matchEnd) const;
};
