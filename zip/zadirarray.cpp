#include "zadirarray.h"

#include "zaexception.h"
#include "platform/codepage.h"

#include <climits>
#include <QIODevice>

const TZAExtraField* TDirItem::FindExtra(uint16_t id) const
{
    for (const TZAExtraField& field : Extras)
        if (field.Id == id)
            return &field;
    return nullptr;
}

void TDirItem::SetExtra(uint16_t id, const QByteArray& data)
{
    for (TZAExtraField& field : Extras) {
        if (field.Id == id) {
            field.Data = data;
            return;
        }
    }
    Extras.push_back({id, data});
}

// ---- TZAStringHash

TZAStringHash::TZAStringHash(int buckets) : FBuckets(size_t(buckets > 0 ? buckets : 1)) {}

uint32_t TZAStringHash::HashOf(const QString& key)
{
    uint32_t h = 0;
    for (const char c : zevb::platform::ToAnsi(key))
        h = ((h << 2) | (h >> 30)) ^ uint8_t(c);
    return h;
}

void TZAStringHash::Add(const QString& key, int value)
{
    auto& head = FBuckets[HashOf(key) % FBuckets.size()];
    auto item = std::make_unique<THashItem>();
    item->Key = key;
    item->Value = value;
    item->Next = std::move(head);
    head = std::move(item);
}

void TZAStringHash::Clear()
{
    for (auto& head : FBuckets) {
        // Unlink iteratively: a long chain must not recurse in its destructors.
        while (head)
            head = std::move(head->Next);
    }
}

int TZAStringHash::ValueOf(const QString& key) const
{
    int found = -1;
    for (const THashItem* item = FBuckets[HashOf(key) % FBuckets.size()].get(); item; item = item->Next.get())
        if (item->Key == key && (found < 0 || item->Value < found))
            found = item->Value;
    return found;
}

void TZAStringHash::Remove(const QString& key, int value)
{
    std::unique_ptr<THashItem>* link = &FBuckets[HashOf(key) % FBuckets.size()];
    while (*link) {
        if ((*link)->Key == key && (*link)->Value == value) {
            *link = std::move((*link)->Next);
            return;
        }
        link = &(*link)->Next;
    }
}

// ---- TZAHashedStringList

QString TZAHashedStringList::NamePart(const QString& s)
{
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    return eq < 0 ? s : s.left(eq);
}

void TZAHashedStringList::Invalidate()
{
    FHash.reset();
    FNameHash.reset();
}

void TZAHashedStringList::EnsureIndex() const
{
    if (FHash)
        return;
    FHash = std::make_unique<TZAStringHash>(std::max(1000, Count()));
    for (int i = 0; i < Count(); ++i)
        FHash->Add(KeyOf(FStrings.at(i)), i);
}

int TZAHashedStringList::Add(const QString& s)
{
    FStrings.append(s);
    const int index = Count() - 1;
    FNameHash.reset();
    if (FHash) {
        if (Count() > 5 * FHash->BucketCount())
            FHash.reset();
        else
            FHash->Add(KeyOf(s), index);
    }
    return index;
}

void TZAHashedStringList::Insert(int index, const QString& s)
{
    FStrings.insert(index, s);
    Invalidate();
}

void TZAHashedStringList::Delete(int index)
{
    FStrings.removeAt(index);
    Invalidate();
}

void TZAHashedStringList::Put(int index, const QString& s)
{
    const QString old = FStrings.at(index);
    FStrings[index] = s;
    FNameHash.reset();
    if (FHash) {
        FHash->Remove(KeyOf(old), index);
        FHash->Add(KeyOf(s), index);
    }
}

void TZAHashedStringList::Clear()
{
    FStrings.clear();
    Invalidate();
}

int TZAHashedStringList::IndexOf(const QString& s) const
{
    EnsureIndex();
    return FHash->ValueOf(KeyOf(s));
}

int TZAHashedStringList::IndexOfName(const QString& name) const
{
    if (!FNameHash) {
        FNameHash = std::make_unique<TZAStringHash>(256);
        for (int i = 0; i < Count(); ++i)
            FNameHash->Add(KeyOf(NamePart(FStrings.at(i))), i);
    }
    return FNameHash->ValueOf(KeyOf(name));
}

// ---- TZADirArray

TZADirArray::TZADirArray(const QObject* archiver) : FArchiver(archiver) {}

void TZADirArray::CheckIndex(int index, int code) const
{
    if (index < 0 || index >= FCount)
        throw EZAException(code, FArchiver);
}

void TZADirArray::Grow(int count)
{
    if (count > FCapacity) {
        // Doubling steps keep a long run of additions linear.
        FGrowStep = int(std::min<qint64>(qint64(FGrowStep) * 2, INT_MAX / 2));
        FCapacity = int(std::max<qint64>(std::min<qint64>(qint64(FCapacity) + FGrowStep, INT_MAX), count));
        FItems.reserve(size_t(FCapacity));
    }
}

void TZADirArray::SetCount(int count)
{
    if (count <= 0) {
        FItems.clear();
        FItems.shrink_to_fit();
        FNames.Clear();
        FCount = FCapacity = 0;
        FGrowStep = 500;
        return;
    }
    Grow(count);
    while (FCount > count) {
        FItems.pop_back();
        FNames.Delete(--FCount);
    }
    while (FCount < count) {
        FItems.emplace_back();
        FNames.Add(QString());
        ++FCount;
    }
}

TDirItem TZADirArray::Item(int index) const
{
    CheckIndex(index, 1);
    return FItems[size_t(index)];
}

TDirItem& TZADirArray::ItemRef(int index)
{
    CheckIndex(index, 2);
    return FItems[size_t(index)];
}

void TZADirArray::SetItem(int index, const TDirItem& item)
{
    if (index < 0 || index > FCount)
        throw EZAException(3, FArchiver);
    if (index == FCount) {
        Grow(FCount + 1);
        FItems.push_back(item);
        FNames.Add(item.EntryName);
        ++FCount;
        return;
    }
    FItems[size_t(index)] = item;
    FNames.Put(index, item.EntryName);
}

void TZADirArray::Delete(int index)
{
    CheckIndex(index, 4);
    if (FNames.At(index) != FItems[size_t(index)].EntryName)
        throw EZAException(59, FArchiver);
    FItems.erase(FItems.begin() + index);
    FNames.Delete(index);
    --FCount;
}

void TZADirArray::SetName(int index, const QString& name)
{
    CheckIndex(index, 2);
    if (FNames.At(index) != FItems[size_t(index)].EntryName)
        throw EZAException(58, FArchiver);
    FItems[size_t(index)].EntryName = name;
    FNames.Put(index, name);
}

int TZADirArray::IndexOf(const QString& name) const
{
    const int index = FNames.IndexOf(name);
    if (index >= 0 && (index >= FCount || FItems[size_t(index)].EntryName != name))
        throw EZAException(59, FArchiver);
    return index;
}

void TZADirArray::ClearSelection()
{
    for (TDirItem& item : FItems)
        item.Selected = false;
}

void TZADirArray::Assign(const TZADirArray& other)
{
    if (&other == this)
        return;
    SetCount(0);
    FItems = other.FItems;
    FNames = TZAHashedStringList(true);
    for (const TDirItem& item : FItems)
        FNames.Add(item.EntryName);
    FCount = other.FCount;
    FCapacity = std::max(other.FCapacity, FCount);
    FGrowStep = other.FGrowStep;
}
