/*
 * Copies file lists item by item and loads them from an agent's XML, so that a list is read whole
 * or left empty.
 */
#include "ftp/remotewscommondefs.h"

void TRMBFileListItem::Assign(const TRMBFileListItem& source)
{
    ItemType = source.ItemType;
    FileName = source.FileName;
    Size = source.Size;
    ModifiedDate = source.ModifiedDate;
    Crc32 = source.Crc32;
    Attr = source.Attr;
}

void TRMBFileList::Assign(const TRMBFileList& source)
{
    // Clear would empty the source as well.
    if (&source == this)
        return;
    Clear();
    for (int i = 0; i < source.Count(); ++i)
        Add()->Assign(*source.GetItem(i));
}

bool TRMBFileList::LoadAgentXML(const QByteArray& xml)
{
    Clear();
    if (!XMLDamage(xml, GetXMLTag()).isEmpty())
        return false;
    try {
        LoadFromXML(xml);
        return true;
    } catch (const std::exception&) {
        // Drops the items read before the exception.
        Clear();
        return false;
    }
}
