// Lists a mail folder store in both modes and reads the text of every message it lists. Damage
// of any kind must end the walk and every text.
#include "fuzzcommon.h"
#include "dbxreader.h"

#include "platform/paths.h"

#include <QBuffer>
#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zevbFuzzInit();
    const QString path = zevbFuzzScratch() + QStringLiteral("/store.dbx");
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();
    const QString windowsPath = zevb::platform::WindowsPath(path);

    TZEVDBXReader reader;
    QList<Toe5_FolderInfo> folders;
    reader.ReadIndex(windowsPath, &folders);
    QList<Toe5_MessageInfo> messages;
    reader.ReadIndex(windowsPath, &messages);
    for (const Toe5_MessageInfo& m : messages) {
        // Every record read names its own offset.
        if (qint64(m.RecordOffset) + 4 > qint64(size))
            std::abort();
        QBuffer text;
        text.open(QIODevice::WriteOnly);
        reader.ReadMessageText(windowsPath, m.TextAddress, &text);
        // Each block is read once: one per position of the file at most.
        if (text.size() > qint64(size) * 512)
            std::abort();
        reader.FileTimeToLocalDateTime(m.ReceivedTime);
    }
    return 0;
}
