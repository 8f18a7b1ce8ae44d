// A stream that discards what is written and reads nothing: a write reports all bytes written,
// a read reports the requested count (zeros), every seek lands at 0, the size is 0.
#pragma once
#include <QIODevice>

class TNullStream : public QIODevice {
public:
    TNullStream() { open(QIODevice::ReadWrite); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return 0; }
    qint64 pos() const override { return 0; }
    bool seek(qint64) override { return QIODevice::seek(0); }
    bool atEnd() const override { return false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        std::fill(data, data + maxSize, char(0));
        return maxSize;
    }
    qint64 writeData(const char*, qint64 maxSize) override { return maxSize; }
};
