/*
 * Implements what the archive back ends share: typed access to the listing collection, the stored
 * archive name and the byte form of passwords. The base ListFiles leaves its arguments and
 * FileCount untouched and answers 1, so a back end without a listing of its own reports failure.
 */
#include "archivers/zevcompressor.h"

#include "platform/codepage.h"

#include <stdexcept>
#include <string>

TZEVArchiveFiles::TZEVArchiveFiles(QObject* parent)
    : TZEVXMLCollection(TZEVXMLItemClass::Of<TZEVArchiveItem>(), parent)
{
}

TZEVArchiveItem* TZEVArchiveFiles::Add()
{
    // The cast holds because the constructor gives the collection TZEVArchiveItem as its item
    // class.
    return static_cast<TZEVArchiveItem*>(TZEVXMLCollection::Add());
}

TZEVArchiveItem* TZEVArchiveFiles::AddEntry(const QString& path, bool, int64_t compressedSize,
                                            int64_t uncompressedSize, int, int32_t dosDateTime, uint32_t crc32,
                                            uint32_t attributes, const QString&)
{
    TZEVArchiveItem* item = Add();
    item->Path = path;
    item->CompressedSize = compressedSize;
    item->UncompressedSize = uncompressedSize;
    item->LastModifiedFileDate = dosDateTime;
    item->Crc32 = crc32;
    item->ExternalFileAttributes = attributes;
    return item;
}

TZEVArchiveItem* TZEVArchiveFiles::GetItem(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return ItemAs<TZEVArchiveItem>(index);
}

QString TZEVCompressor::GetArchiveName()
{
    return ArchiveName;
}

void TZEVCompressor::SetArchiveName(const QString& value)
{
    ArchiveName = value;
}

int TZEVCompressor::ListFiles(const QString&, TZEVArchiveFiles*)
{
    return 1;
}

QByteArray ArchivePasswordBytes(const QString& password)
{
    // One character without an ANSI byte turns the whole password to UTF-8: "é" alone is the
    // single byte E9 in Windows-1252, while "Ж" becomes the two bytes D0 96.
    if (zevb::platform::IsAnsiRepresentable(password))
        return zevb::platform::ToAnsi(password);
    return password.toUtf8();
}
