// A FIFO that catches a window opening a file that text from outside names.
#pragma once
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// A FIFO nobody writes: whoever opens it to read waits until a writer comes. The watch is that
// writer: it notes each reader and lets it go at once (the reader reads nothing), so a window
// that opens the FIFO is caught instead of hanging the test.
class TFifoWatch {
public:
    explicit TFifoWatch(const QString& path) : FPath(QFile::encodeName(path))
    {
        FMade = ::mkfifo(FPath.constData(), 0666) == 0;
        FThread = std::thread([this] {
            while (!FStop) {
                const int fd = ::open(FPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++FReaders;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~TFifoWatch()
    {
        FStop = true;
        FThread.join();
    }
    bool Made() const { return FMade; }
    int Readers() const { return FReaders; }

private:
    QByteArray FPath;
    bool FMade = false;
    std::atomic<bool> FStop{false};
    std::atomic<int> FReaders{0};
    std::thread FThread;
};
