// The test of an archive ahead of its run: while the run tests the entry at hand, worker threads
// read the coming plain entries (no encryption, stored or deflated, up to a bounded size) from
// their own descriptor of the archive and inflate them to their CRC-32 and length. The run reads
// and checks each entry's local record itself and takes a worker's figures only where the worker
// found the entry's data at the same place and of the same sizes; otherwise it inflates the entry
// as before, so its checks and reports do not depend on the workers.
#pragma once
#include "zaworkahead.h"

#include <QtGlobal>
#include <cstdint>
#include <functional>

namespace zevb::zip {

class TZAInflateAhead {
public:
    struct Source {
        int Index = 0;
        qint64 HeaderOffset = 0;
        uint64_t Compressed = 0;   // as the directory says
        uint64_t Uncompressed = 0;
        uint16_t Method = 0;       // 0 or 8
        qint64 Limit = 0;          // the data ends here at the latest
    };
    struct Result {
        qint64 DataStart = 0;
        uint64_t Compressed = 0;   // bounded by the limit
        uint32_t Crc = 0;          // running CRC-32 (not yet inverted) of what the entry declares
        uint64_t Written = 0;
        bool Overflow = false;     // the data held more than declared
        bool StreamEnd = false;
    };
    // `fd` is the archive file (duplicated; the copy is closed after the workers end).
    TZAInflateAhead(int fd, std::function<bool(Source&)> next, int workers, int window);

    // True with the figures of entry `index` when a worker found its data at `dataStart` with
    // these sizes and method (waits for one that runs); false when the caller is to do it.
    bool Take(int index, qint64 dataStart, uint64_t compressed, uint64_t uncompressed, uint16_t method, Result& out);

    // The largest entry taken ahead, packed or not: the run keeps its progress and Cancel for
    // larger ones.
    static constexpr uint64_t MaxEntrySize = 16 << 20;
    // Entries inflated ahead in this process (tests).
    static qint64 InflatedTotal();

private:
    bool Inflate(const Source& what, Result& out) const;

    struct Descriptor {
        int Value = -1;
        ~Descriptor();
    } FFd; // outlives the workers, which FAhead ends
    TZAWorkAhead<Source, Result> FAhead;
};

} // namespace zevb::zip
