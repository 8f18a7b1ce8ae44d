/*
 * Offers a Windows-style registry interface on top of the IRegistryStore that RegistryStore()
 * returns, and moves whole key trees to and from files. A TZEVRegistry holds a root, a current
 * path and an access mask: the root has to be set first, because setting it closes the open key,
 * then OpenKey sets the path that the value calls work on. Saving and exporting read a tree into
 * TZEVHiveKey and write it as a binary hive or as .reg text. Restoring and copying both end in a
 * flat CopyItem list that WriteItems stores key by key. The functions at the end take full paths
 * with the root name in front and work on a temporary TZEVRegistry. A store has to be set before
 * all this, as InstallRegistryStore does; a null store counts as failure.
 */
#include "zevregistry.h"

#include "platform/fileops.h"
#include "platform/paths.h"
#include "zevbsettings.h"
#include "zevsafefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace zevb::platform;

namespace {

const char kHiveMagic[] = "ZEVBHIVE";
constexpr quint32 kHiveVersion = 1;
// The same limit holds in ReadTree and in HiveReader::Key, so a tree that could be read for saving
// is not refused for its depth when decoded. It also bounds the recursion on a file's content.
constexpr int kMaxDepth = 512;

bool RootOf(HKEY key, RegistryRoot& root)
{
    switch (key) {
    case HKEY_CLASSES_ROOT: root = RegistryRoot::ClassesRoot; return true;
    case HKEY_CURRENT_USER: root = RegistryRoot::CurrentUser; return true;
    case HKEY_LOCAL_MACHINE: root = RegistryRoot::LocalMachine; return true;
    case HKEY_USERS: root = RegistryRoot::Users; return true;
    case HKEY_CURRENT_CONFIG: root = RegistryRoot::CurrentConfig; return true;
    default: return false;
    }
}

// Joins two key paths with exactly one backslash added where needed: "A" and "B" give "A\B", "A\"
// and "B" give "A\B" too. An empty side adds no separator, so a path below the root does not start
// with a backslash.
QString JoinKey(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a.endsWith(QLatin1Char('\\')) ? a + b : a + QLatin1Char('\\') + b;
}

// Returns UTF-16LE bytes with a terminating NUL, the form of a REG_SZ value: "Ab" becomes the 6
// bytes 41 00 62 00 00 00. A caller that wants bare text has to cut the last two bytes, as
// ExportKeyWithRegedit does.
QByteArray Utf16Bytes(const QString& text)
{
    QString withNul = text;
    withNul += QChar(0);
    QByteArray out;
    out.reserve(withNul.size() * 2);
    for (QChar c : withNul) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

void PutU32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void PutText(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    PutU32(out, quint32(utf8.size()));
    out += utf8;
}

// Writes name, value count, values, subkey count and subkeys, depth first, with a byte length
// before each text or data block. HiveReader::Key reads the same order, so the two have to change
// together, along with kHiveVersion. The smallest key, without name, values or subkeys, takes 12
// bytes: three zero counts of 4 bytes.
void EncodeKey(QByteArray& out, const TZEVHiveKey& key)
{
    PutText(out, key.Name);
    PutU32(out, quint32(key.Values.size()));
    for (const RegistryValue& v : key.Values) {
        PutText(out, v.Name);
        PutU32(out, v.Type);
        PutU32(out, quint32(v.Data.size()));
        out += v.Data;
    }
    PutU32(out, quint32(key.SubKeys.size()));
    for (const TZEVHiveKey& sub : key.SubKeys)
        EncodeKey(out, sub);
}

// Reads a hive from front to back. Pos never passes the end of In, because each read checks Left()
// first; Left() can therefore be unsigned. In is a reference, so the bytes have to outlive the
// reader.
struct HiveReader {
    const QByteArray& In;
    qsizetype Pos = 0;

    quint64 Left() const { return quint64(In.size() - Pos); }
    bool U32(quint32& v)
    {
        if (Left() < 4)
            return false;
        v = qFromLittleEndian<quint32>(In.constData() + Pos);
        Pos += 4;
        return true;
    }
    bool Bytes(QByteArray& out)
    {
        quint32 n = 0;
        // The length is checked before mid(), which would otherwise quietly return fewer bytes
        // than announced.
        if (!U32(n) || Left() < n)
            return false;
        out = In.mid(Pos, n);
        Pos += n;
        return true;
    }
    bool Text(QString& out)
    {
        QByteArray bytes;
        if (!Bytes(bytes))
            return false;
        // fromUtf8 puts replacement characters in place of invalid bytes, so encoding the result
        // again gives different bytes and the text is refused.
        out = QString::fromUtf8(bytes);
        return out.toUtf8() == bytes; // valid UTF-8 only
    }
    bool Key(TZEVHiveKey& key, int depth)
    {
        quint32 count = 0;
        // A value takes at least 12 bytes (name length, type, data length), so a count that cannot
        // fit in the rest is refused before reserve() allocates for it. With 24 bytes left, 2
        // values may pass and 3 may not. The product is taken in 64 bits so that a large count
        // cannot wrap around to a small one.
        if (depth > kMaxDepth || !Text(key.Name) || !U32(count) || quint64(count) * 12 > Left())
            return false;
        key.Values.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            RegistryValue v;
            if (!Text(v.Name) || !U32(v.Type) || !Bytes(v.Data))
                return false;
            key.Values << v;
        }
        // The smallest subkey also takes 12 bytes: name length, value count and subkey count.
        if (!U32(count) || quint64(count) * 12 > Left())
            return false;
        key.SubKeys.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            TZEVHiveKey sub;
            // Only the top key may have an empty name. An empty name or a backslash below it would
            // change the path that HiveItems builds, so that values would land in another key.
            if (!Key(sub, depth + 1) || sub.Name.isEmpty() || sub.Name.contains(QLatin1Char('\\')))
                return false;
            key.SubKeys << std::move(sub);
        }
        return true;
    }
};

// One value to copy: its key path relative to the copy's source key, registry type and bytes.
struct CopyItem {
    QString KeyPath;
    QString Name;
    uint32_t Type = REG_NONE;
    QByteArray Data;
};

// Flattens a tree into items, each key's values before its subkeys, so that the values of one key
// stand next to each other as WriteItems expects. The top key's own name is left out of the paths;
// the target key takes its place. A key without values yields no item.
void HiveItems(const TZEVHiveKey& key, const QString& path, QList<CopyItem>& items)
{
    for (const RegistryValue& v : key.Values)
        items << CopyItem{path, v.Name, v.Type, v.Data};
    for (const TZEVHiveKey& sub : key.SubKeys)
        HiveItems(sub, JoinKey(path, sub.Name), items);
}

// Writes the items below the target key, the values of one key at once; false when a value
// could not be written.
bool WriteItems(RegistryRoot root, const QString& targetSub, const QList<CopyItem>& items)
{
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    if (!store)
        return false;
    bool ok = true;
    // The outer loop has no step of its own: the inner one moves i past the run of items with the
    // same key. The items of a key have to be adjacent, or it would get several ReplaceValues
    // calls, each with just a part of its values. A failed key is remembered in ok and the
    // remaining keys are still written.
    for (qsizetype i = 0; i < items.size();) {
        const QString key = JoinKey(targetSub, items[i].KeyPath);
        QList<RegistryValue> values;
        for (; i < items.size() && JoinKey(targetSub, items[i].KeyPath) == key; ++i)
            values << RegistryValue{items[i].Name, items[i].Type, items[i].Data};
        if (!store->CreateKey(root, key) || !store->ReplaceValues(root, key, values))
            ok = false;
    }
    return ok;
}

// The key path of a root + sub path split, with the object's root set; false when unknown.
bool SplitAndRoot(const QString& path, RegistryRoot& root, QString& sub)
{
    HKEY key = 0;
    return TZEVRegistry::SplitKeyPath(path, key, sub) && RootOf(key, root);
}

// Puts a backslash before each backslash and quote, as quoted .reg text needs: C:\Temp becomes
// C:\\Temp.
QString EscapeRegString(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// A REG_SZ that ".reg" text can show as "text": one NUL-terminated string, no line break.
bool PlainString(const QByteArray& data, QString& text)
{
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    const QString all = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
    // The first NUL has to be the last character. This turns down data without a terminator, where
    // indexOf gives -1, as well as data with a NUL inside; AppendRegKey then writes the value as
    // hex, which keeps its exact bytes.
    if (all.indexOf(QChar(0)) != all.size() - 1)
        return false;
    text = all.left(all.size() - 1);
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
}

void AppendRegKey(QString& out, const QString& path, const TZEVHiveKey& key)
{
    out += QLatin1Char('[') + path + QLatin1String("]\r\n");
    for (const RegistryValue& v : key.Values) {
        // A key's default value has an empty name, which .reg text writes as @ without quotes.
        QString line =
            v.Name.isEmpty() ? QStringLiteral("@=") : QLatin1Char('"') + EscapeRegString(v.Name) + QLatin1String("\"=");
        QString text;
        if (v.Type == REG_SZ && PlainString(v.Data, text)) {
            out += line + QLatin1Char('"') + EscapeRegString(text) + QLatin1String("\"\r\n");
            continue;
        }
        // A REG_DWORD whose data is not 4 bytes long falls through to the hex form. The stored
        // bytes 10 00 00 00 are the number 16 and come out as dword:00000010.
        if (v.Type == REG_DWORD && v.Data.size() == 4) {
            out += line + QStringLiteral("dword:%1\r\n")
                              .arg(qFromLittleEndian<quint32>(v.Data.constData()), 8, 16, QLatin1Char('0'));
            continue;
        }
        // Types other than REG_BINARY carry their number in hex, for example hex(2): for
        // REG_EXPAND_SZ, so that an import can restore the type.
        line += v.Type == REG_BINARY ? QStringLiteral("hex:") : QStringLiteral("hex(%1):").arg(v.Type, 0, 16);
        for (qsizetype i = 0; i < v.Data.size(); ++i) {
            QString piece = QStringLiteral("%1").arg(uchar(v.Data[i]), 2, 16, QLatin1Char('0'));
            if (i + 1 < v.Data.size())
                piece += QLatin1Char(',');
            // Breaks long data with a backslash and goes on after two spaces. For a value named A
            // the line starts with the 8 characters "A"=hex: and takes 23 bytes of 3 characters
            // each, 77 in all; the next piece would pass 78, so the backslash goes there. The
            // comma stays before the break, since the list continues.
            if (line.size() + piece.size() > 78) {
                out += line + QLatin1String("\\\r\n");
                line = QStringLiteral("  ");
            }
            line += piece;
        }
        out += line + QLatin1String("\r\n");
    }
    out += QLatin1String("\r\n");
    for (const TZEVHiveKey& sub : key.SubKeys)
        AppendRegKey(out, path + QLatin1Char('\\') + sub.Name, sub);
}

} // namespace

ERegistryException::ERegistryException(const QString& message)
    : std::runtime_error(message.toStdString()), Message(message)
{
}

QByteArray EncodeHive(const TZEVHiveKey& key)
{
    QByteArray out(kHiveMagic, 8);
    PutU32(out, kHiveVersion);
    EncodeKey(out, key);
    return out;
}

// Leaves key empty on failure: the tree is built in parsed and moved over only when the magic, the
// version and the whole content fit. Bytes left after the top key also make the file invalid.
bool DecodeHive(const QByteArray& bytes, TZEVHiveKey& key)
{
    key = {};
    HiveReader reader{bytes};
    quint32 version = 0;
    TZEVHiveKey parsed;
    if (!bytes.startsWith(QByteArray(kHiveMagic, 8)))
        return false;
    reader.Pos = 8;
    if (!reader.U32(version) || version != kHiveVersion || !reader.Key(parsed, 0) || reader.Left() != 0)
        return false;
    key = std::move(parsed);
    return true;
}

QString RegExportText(const QString& keyPath, const TZEVHiveKey& key)
{
    QString out = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n");
    QString path = keyPath;
    // A path that names just a root arrives from ExportKeyWithRegedit with a backslash at its end,
    // which would otherwise show up in the header and be doubled before each subkey.
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    AppendRegKey(out, path, key);
    return out;
}

// ---- TZEVRegistry ------------------------------------------------------------------------------

TZEVRegistry::TZEVRegistry() = default;

TZEVRegistry::TZEVRegistry(uint32_t accessMask) : FAccess(accessMask) {}

void TZEVRegistry::SetRootKey(HKEY root)
{
    CloseKey();
    FRootKey = root;
}

bool TZEVRegistry::Root(RegistryRoot& root) const
{
    return RootOf(FRootKey, root);
}

// A leading backslash makes the key count from the root even while another key is open. With
// Software\Foo open, Bar means Software\Foo\Bar, but \Bar means Bar below the root. Callers that
// hold a full sub path put the backslash in front for this reason.
QString TZEVRegistry::Resolve(const QString& key) const
{
    if (key.startsWith(QLatin1Char('\\')) || !FOpen)
        return RegistryKeyComponents(key).join(QLatin1Char('\\'));
    return RegistryKeyComponents(JoinKey(FCurrentPath, key)).join(QLatin1Char('\\'));
}

// The state changes only on success: after a failed open, the key that was open before stays open.
// A missing key is created only when canCreate is set and the access mask includes
// KEY_CREATE_SUB_KEY.
bool TZEVRegistry::OpenKey(const QString& key, bool canCreate)
{
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    if (!store || !Root(root))
        return false;
    const QString path = Resolve(key);
    bool ok = store->KeyExists(root, path);
    if (!ok && canCreate && (FAccess & KEY_CREATE_SUB_KEY))
        ok = store->CreateKey(root, path);
    if (ok) {
        FOpen = true;
        FCurrentPath = path;
    }
    return ok;
}

// After success the object keeps KEY_READ as its mask, also past CloseKey, so later writes and
// deletes on it are refused. On failure the earlier mask comes back.
bool TZEVRegistry::OpenKeyReadOnly(const QString& key)
{
    const uint32_t access = FAccess;
    FAccess = KEY_READ;
    const bool ok = OpenKey(key, false);
    FAccess = ok ? KEY_READ : access;
    return ok;
}

void TZEVRegistry::CloseKey()
{
    FOpen = false;
    FCurrentPath.clear();
}

bool TZEVRegistry::KeyExists(const QString& key) const
{
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    return store && Root(root) && store->KeyExists(root, Resolve(key));
}

bool TZEVRegistry::CreateKey(const QString& key)
{
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    return store && Root(root) && (FAccess & KEY_CREATE_SUB_KEY) && store->CreateKey(root, Resolve(key));
}

bool TZEVRegistry::DeleteKey(const QString& key)
{
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    return store && Root(root) && (FAccess & KEY_SET_VALUE) && store->DeleteKey(root, Resolve(key));
}

// Reads below FCurrentPath. With no key open that path is empty, so the value is looked up in the
// root key itself; the other value calls behave the same way.
bool TZEVRegistry::ReadValue(const QString& name, RegistryValue& value) const
{
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    return store && Root(root) && store->ReadValue(root, FCurrentPath, name, value);
}

bool TZEVRegistry::ValueExists(const QString& name) const
{
    RegistryValue v;
    return ReadValue(name, v);
}

bool TZEVRegistry::DeleteValue(const QString& name)
{
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    return store && Root(root) && (FAccess & KEY_SET_VALUE) && store->DeleteValue(root, FCurrentPath, name);
}

// An empty list stands both for a key without subkeys and for one that could not be read.
QStringList TZEVRegistry::GetKeyNames() const
{
    QStringList names;
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    if (store && Root(root))
        store->SubKeys(root, FCurrentPath, names);
    return names;
}

QStringList TZEVRegistry::GetValueNames() const
{
    QStringList names;
    QList<RegistryValue> values;
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    if (store && Root(root) && store->Values(root, FCurrentPath, values))
        for (const RegistryValue& v : values)
            names << v.Name;
    return names;
}

QString TZEVRegistry::ReadString(const QString& name) const
{
    RegistryRoot root;
    QString value;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    if (!store || !Root(root) || !store->ReadString(root, FCurrentPath, name, value))
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
    return value;
}

void TZEVRegistry::WriteString(const QString& name, const QString& value)
{
    const QByteArray data = Utf16Bytes(value);
    WriteRawData(name, data.constData(), 1, int(data.size()));
}

uint32_t TZEVRegistry::TypeCodeToRegType(uint8_t code)
{
    // The top bit is ignored, so 0x81 counts as 1. A type outside the table has code 0, which maps
    // back to REG_NONE; copies between keys therefore carry RegistryValue::Type and not this code.
    switch (code & 0x7F) {
    case 1: return REG_SZ;
    case 2: return REG_EXPAND_SZ;
    case 3: return REG_DWORD;
    case 4: return REG_BINARY;
    case 5: return REG_MULTI_SZ;
    default: return REG_NONE;
    }
}

uint8_t TZEVRegistry::RegTypeToTypeCode(uint32_t regType)
{
    switch (regType) {
    case REG_SZ: return 1;
    case REG_EXPAND_SZ: return 2;
    case REG_DWORD: return 3;
    case REG_BINARY: return 4;
    case REG_MULTI_SZ: return 5;
    default: return 0;
    }
}

// Returns the number of bytes copied. A missing value, a buffer that is too small or a null buffer
// for non-empty data throws before buffer or typeCode is touched; data is not cut to fit.
int TZEVRegistry::ReadRawData(const QString& name, void* buffer, uint8_t& typeCode, int bufferSize) const
{
    RegistryValue v;
    if (!ReadValue(name, v) || v.Data.size() > bufferSize || (v.Data.size() > 0 && !buffer))
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (!v.Data.isEmpty())
        std::memcpy(buffer, v.Data.constData(), size_t(v.Data.size()));
    typeCode = RegTypeToTypeCode(v.Type);
    return int(v.Data.size());
}

void TZEVRegistry::WriteRawData(const QString& name, const void* buffer, uint8_t typeCode, int size)
{
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    // A negative size has to be refused before the QByteArray is built, because QByteArray takes
    // it to mean text up to a NUL. The write comes last in the chain, so it is not tried when a
    // check before it fails.
    if (size < 0 || (size > 0 && !buffer) || !store || !Root(root) || !(FAccess & KEY_SET_VALUE) ||
        !store->WriteValue(root, FCurrentPath, name, TypeCodeToRegType(typeCode),
                           QByteArray(static_cast<const char*>(buffer), size)))
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
}

bool TZEVRegistry::GetDataInfo(const QString& name, TZEVRegDataInfo& info) const
{
    info = {};
    RegistryValue v;
    if (!ReadValue(name, v))
        return false;
    info.TypeCode = RegTypeToTypeCode(v.Type);
    info.DataSize = int(v.Data.size());
    return true;
}

uint8_t TZEVRegistry::GetDataType(const QString& name) const
{
    TZEVRegDataInfo info;
    return GetDataInfo(name, info) ? info.TypeCode : 0;
}

// Gives -1 for a value that cannot be read, so that it differs from an empty one, whose size is 0.
int TZEVRegistry::GetDataSize(const QString& name) const
{
    TZEVRegDataInfo info;
    return GetDataInfo(name, info) ? info.DataSize : -1;
}

// Fails as a whole when one key below cannot be read, so that no file is written from a partial
// tree.
bool TZEVRegistry::ReadTree(RegistryRoot root, const QString& key, TZEVHiveKey& tree, int depth) const
{
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    QStringList subs;
    if (!store || depth > kMaxDepth || !store->Values(root, key, tree.Values) || !store->SubKeys(root, key, subs))
        return false;
    for (const QString& name : subs) {
        TZEVHiveKey sub;
        sub.Name = name;
        if (!ReadTree(root, JoinKey(key, name), sub, depth + 1))
            return false;
        tree.SubKeys << std::move(sub);
    }
    return true;
}

bool TZEVRegistry::ReadKeyForFile(const QString& keyPath, const QString& fileName, RegistryRoot& root, QString& sub,
                                  TZEVHiveKey& tree, QString& target) const
{
    if (keyPath.isEmpty() || !SplitAndRoot(keyPath, root, sub))
        return false;
    const QStringList parts = RegistryKeyComponents(sub);
    tree.Name = parts.isEmpty() ? QString() : parts.last();
    target = NativePath(fileName);
    return !target.isEmpty() && ReadTree(root, sub, tree, 0);
}

bool TZEVRegistry::SaveKeyToFile(const QString& keyPath, const QString& fileName)
{
    RegistryRoot root;
    QString sub;
    TZEVHiveKey tree;
    QString target;
    if (!ReadKeyForFile(keyPath, fileName, root, sub, tree, target))
        return false;
    // This object now points to the root of the saved key, and a key it had open is closed.
    SetRootKey(RootNameToHKEY(RegistryRootName(root)));
    EnableAllPrivileges();
    // Written under a temporary name and linked to the target, which fails when it exists.
    const QString temp = target + QStringLiteral(".partial-%1").arg(::getpid());
    // exists() follows links and is false for a broken one, so the link itself is tested as well.
    // This check just ends early; link() below settles it if the target appears in the meantime.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return false;
    const int rc = SaveFileAtomic(temp, EncodeHive(tree));
    if (rc != 0)
        return false;
    const bool ok = ::link(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) == 0;
    ::unlink(QFile::encodeName(temp).constData());
    if (ok)
        SyncFolder(QFileInfo(target).absolutePath());
    return ok;
}

bool TZEVRegistry::ExportKeyWithRegedit(const QString& keyPath, const QString& fileName)
{
    RegistryRoot root;
    QString sub;
    TZEVHiveKey tree;
    QString target;
    if (!ReadKeyForFile(keyPath, fileName, root, sub, tree, target))
        return false;
    const QString text = RegExportText(RegistryRootName(root) + QLatin1Char('\\') +
                                           RegistryKeyComponents(sub).join(QLatin1Char('\\')),
                                       tree);
    QByteArray bytes("\xFF\xFE", 2);
    // The text's terminating NUL is cut off, since it does not belong in a file. The two bytes put
    // in front are the UTF-16LE byte order mark.
    bytes += Utf16Bytes(text).chopped(2);
    return SaveFileAtomic(target, bytes) == 0;
}

bool TZEVRegistry::RestoreKeyFromFile(const QString& targetKeyPath, const QString& hiveFile)
{
    RegistryRoot root;
    QString sub;
    if (targetKeyPath.isEmpty() || hiveFile.isEmpty() || !SplitAndRoot(targetKeyPath, root, sub))
        return false;
    EnableAllPrivileges();
    QFile file(NativePath(hiveFile));
    TZEVHiveKey tree;
    // The whole file is decoded before the first write, so an unreadable or damaged hive leaves
    // the registry as it was.
    if (!file.open(QIODevice::ReadOnly) || !DecodeHive(file.readAll(), tree))
        return false;
    QList<CopyItem> items;
    HiveItems(tree, QString(), items);
    return WriteItems(root, sub, items);
}

// Adds the values of a key and then, by recursion, those of its subkeys, as paths below the
// current root. A key that cannot be read adds nothing and is not reported.
void TZEVRegistry::CollectValues(const QString& keyPath, QList<TZEVRegistryEntry>& list) const
{
    RegistryRoot root;
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    QList<RegistryValue> values;
    QStringList subs;
    if (!store || !Root(root) || !store->Values(root, keyPath, values))
        return;
    for (const RegistryValue& v : values)
        list << TZEVRegistryEntry{keyPath, v.Name};
    store->SubKeys(root, keyPath, subs);
    for (const QString& name : subs) {
        QString path = keyPath;
        if (!path.endsWith(QLatin1Char('\\')))
            path += QLatin1Char('\\');
        CollectValues(path + name, list);
    }
}

bool TZEVRegistry::CopyKeyTree(const QString& sourcePath, const QString& targetPath)
{
    RegistryRoot sourceRoot;
    RegistryRoot targetRoot;
    QString sourceSub;
    QString targetSub;
    if (sourcePath.isEmpty() || targetPath.isEmpty() || !SplitAndRoot(sourcePath, sourceRoot, sourceSub) ||
        sourceSub.isEmpty() || !SplitAndRoot(targetPath, targetRoot, targetSub))
        return false;
    // A separate object does the reading, so this one keeps its root and open key. All values are
    // collected before WriteItems runs, so keys written below the source are not picked up by the
    // walk.
    TZEVRegistry source;
    source.SetRootKey(RootNameToHKEY(RegistryRootName(sourceRoot)));
    QList<TZEVRegistryEntry> entries;
    source.CollectValues(sourceSub, entries);
    QList<CopyItem> items;
    bool ok = true;
    for (const TZEVRegistryEntry& entry : entries) {
        RegistryValue v;
        // The leading backslash matters here: after a failed read the previous key may still be
        // open, and a relative path would be added to it.
        if (!source.OpenKey(QLatin1Char('\\') + entry.KeyPath, false) || !source.ReadValue(entry.ValueName, v)) {
            ok = false; // gone while copying
            continue;
        }
        source.CloseKey();
        const qsizetype slash = entry.KeyPath.indexOf(QLatin1Char('\\'));
        items << CopyItem{slash < 0 ? QString() : entry.KeyPath.mid(slash + 1), entry.ValueName,
                          v.Type, v.Data};
    }
    return WriteItems(targetRoot, targetSub, items) && ok;
}

HKEY TZEVRegistry::RootNameToHKEY(const QString& name)
{
    RegistryRoot root;
    if (!RegistryRootFromName(name, root))
        return 0;
    switch (root) {
    case RegistryRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryRoot::CurrentConfig: return HKEY_CURRENT_CONFIG;
    case RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryRoot::Users: return HKEY_USERS;
    }
    return 0;
}

// Cuts at the first backslash: HKEY_CURRENT_USER\Software\Foo gives that root and Software\Foo. A
// bare root name gets a backslash added first and so yields an empty subPath. With an unknown root
// name the result is false, but subPath is filled all the same.
bool TZEVRegistry::SplitKeyPath(const QString& path, HKEY& root, QString& subPath)
{
    root = 0;
    subPath.clear();
    if (path.isEmpty())
        return false;
    const QString full = path.contains(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
    const qsizetype slash = full.indexOf(QLatin1Char('\\'));
    subPath = full.mid(slash + 1);
    root = RootNameToHKEY(full.left(slash));
    return root != 0;
}

// ---- functions ---------------------------------------------------------------------------------

namespace {
bool OpenPath(const QString& path, TZEVRegistry& reg, QString& sub)
{
    HKEY root = 0;
    // A path that names only a root is refused, so that ClearKeyPath cannot be pointed at a whole
    // root.
    if (!TZEVRegistry::SplitKeyPath(path, root, sub) || RegistryKeyComponents(sub).isEmpty())
        return false;
    reg.SetRootKey(root);
    return true;
}
} // namespace

bool KeyPathExists(const QString& path)
{
    TZEVRegistry reg;
    QString sub;
    return OpenPath(path, reg, sub) && reg.KeyExists(QLatin1Char('\\') + sub);
}

bool ClearKeyPath(const QString& path)
{
    TZEVRegistry reg;
    QString sub;
    if (!OpenPath(path, reg, sub))
        return false;
    TZEVRegistry::EnableAllPrivileges();
    // The key is created again only after it was deleted, so true means that it exists and is
    // empty.
    return reg.DeleteKey(QLatin1Char('\\') + sub) && reg.CreateKey(QLatin1Char('\\') + sub);
}

bool DeleteValuePath(const QString& path)
{
    TZEVRegistry reg;
    QString sub;
    if (!OpenPath(path, reg, sub))
        return false;
    // The last part of the path is the value name: Software\Foo\Bar means value Bar in key
    // Software\Foo. Without a backslash the value is taken from the root key.
    const qsizetype slash = sub.lastIndexOf(QLatin1Char('\\'));
    const QString key = slash < 0 ? QString() : sub.left(slash);
    const QString name = sub.mid(slash + 1);
    TZEVRegistry::EnableAllPrivileges();
    if (!reg.OpenKey(QLatin1Char('\\') + key, false))
        return false;
    // The result is not passed on: true from this function means that the key could be opened.
    reg.DeleteValue(name);
    return true;
}

bool OpenInRegedit(const QString& keyPath)
{
    // An empty path succeeds without touching the registry. Otherwise failure comes as an
    // ERegistryException, from here or from WriteString, and not as false.
    if (keyPath.isEmpty())
        return true;
    TZEVRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (!reg.OpenKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit"), false))
        throw ERegistryException(QStringLiteral("Failed to set data for 'LastKey'"));
    reg.WriteString(QStringLiteral("LastKey"), QStringLiteral("My Computer\\") + keyPath);
    return true;
}

void InstallRegistryStore()
{
    QString machine = qEnvironmentVariable("ZEVB_REGISTRY_ROOT");
    if (machine.isEmpty())
        machine = NativePath(CommonAppDataFolder() + QStringLiteral("\\registry"));
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated like an unset one, as the XDG base directory rules ask.
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    SetRegistryStore(std::make_shared<FileRegistryStore>(QDir::cleanPath(machine),
                                                         QDir::cleanPath(data + QStringLiteral("/zevbackup/registry"))));
}
