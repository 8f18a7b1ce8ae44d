/*
 * Keeps a Windows-style registry in folders: a key is a folder, its subkeys are folders inside it,
 * and its values lie together in one ".values" file. FileRegistryStore finds a key through
 * KeyFolder, reads values with ReadValuesFile and changes them through EditValues, which loads the
 * list, edits it and has SaveValues replace the file. Its public operations hold FLock while they
 * work on the folders. The free functions at the end use the one store set with SetRegistryStore
 * and fail while none is set.
 */
#include "registry.h"

#include "fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevb::platform {

namespace {
// Guards only the pointer below, not the work done on the store.
QMutex gStoreLock;
std::shared_ptr<IRegistryStore> gStore;

// The leading dot keeps this file apart from subkeys, because EncodeKeyName never gives a folder
// name that starts with one.
const char kValuesFile[] = ".values";
// DecodeRegistryValues starts reading at byte 4, the length of this mark; the two must change
// together.
const char kValuesMagic[] = "ZRV1";

// The names serve both for parsing full key names and as folder names on disk, so changing one
// would lose sight of the keys stored under it.
const struct {
    const char* Name;
    RegistryRoot Root;
} kRoots[] = {
    {"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot}, {"HKEY_CURRENT_CONFIG", RegistryRoot::CurrentConfig},
    {"HKEY_CURRENT_USER", RegistryRoot::CurrentUser}, {"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},
    {"HKEY_USERS", RegistryRoot::Users},
};

// Makes a key name usable as one folder name. "%" is escaped as well, so that decoding is
// unambiguous: "a/b%" becomes "a%2Fb%25". Only a leading dot is escaped, which turns ".." into
// "%2E." and so keeps a key from naming the parent folder.
QString EncodeKeyName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            out += QLatin1String("%2F");
        else if (c == QChar(0))
            out += QLatin1String("%00");
        else if (i == 0 && c == QLatin1Char('.'))
            out += QLatin1String("%2E");
        else
            out += c;
    }
    return out;
}

// Undoes the codes EncodeKeyName writes, in capitals only; any other "%" is kept as it stands, so
// "%zz" stays "%zz".
QString DecodeKeyName(const QString& encoded)
{
    QString out;
    out.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == QLatin1Char('%') && i + 2 < encoded.size()) {
            const QStringView code = QStringView(encoded).mid(i + 1, 2);
            const char* plain = code == u"25" ? "%" : code == u"2F" ? "/" : code == u"2E" ? "." : nullptr;
            if (code == u"00") {
                out += QChar(0);
                i += 2;
                continue;
            }
            if (plain) {
                out += QLatin1String(plain);
                i += 2;
                continue;
            }
        }
        out += encoded[i];
    }
    return out;
}

// lstat does not follow links, so a link to a folder is not taken for a key.
bool IsRealFolder(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The encoded folder names of a key's subkeys (no link, no dot name).
QStringList SubKeyFolders(const QString& folder)
{
    QStringList out;
    const QStringList names =
        QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString& name : names)
        if (!name.startsWith(QLatin1Char('.')) && IsRealFolder(folder + QLatin1Char('/') + name))
            out << name;
    return out;
}

void PutU32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Takes a little-endian number and moves pos past it. When fewer than 4 bytes are left it fails
// with pos unmoved; pos never passes the end, so the difference is not negative.
bool TakeU32(const QByteArray& in, qsizetype& pos, quint32& v)
{
    if (in.size() - pos < 4)
        return false;
    v = qFromLittleEndian<quint32>(in.constData() + pos);
    pos += 4;
    return true;
}

bool TakeBytes(const QByteArray& in, qsizetype& pos, quint32 length, QByteArray& out)
{
    // Compared as 64-bit numbers, so a damaged length such as 4294967295 is refused instead of
    // wrapping round.
    if (quint64(in.size() - pos) < length)
        return false;
    out = in.mid(pos, length);
    pos += length;
    return true;
}

// Value names are compared without case, as key names are.
int IndexOfValue(const QList<RegistryValue>& values, const QString& name)
{
    for (int i = 0; i < values.size(); ++i)
        if (values[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool ReadValuesFile(const QString& folder, QList<RegistryValue>& values)
{
    values.clear();
    QFile file(folder + QLatin1Char('/') + QLatin1String(kValuesFile));
    // A key without this file simply has no values, which is a success. A file that cannot be
    // opened is a failure, or EditValues would go on to write over the values it could not read.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return DecodeRegistryValues(file.readAll(), values);
}
} // namespace

// Each value is the name's length, the name in UTF-8, the type, the data's length and the data,
// with the numbers as 4 little-endian bytes. A value "A" with 4 bytes of data takes 4 + 1 + 4 + 4
// + 4 = 17 bytes after the mark.
QByteArray EncodeRegistryValues(const QList<RegistryValue>& values)
{
    QByteArray out(kValuesMagic);
    for (const RegistryValue& v : values) {
        const QByteArray name = v.Name.toUtf8();
        PutU32(out, quint32(name.size()));
        out += name;
        PutU32(out, v.Type);
        PutU32(out, quint32(v.Data.size()));
        out += v.Data;
    }
    return out;
}

bool DecodeRegistryValues(const QByteArray& bytes, QList<RegistryValue>& values)
{
    values.clear();
    if (!bytes.startsWith(kValuesMagic))
        return false;
    qsizetype pos = 4;
    while (pos < bytes.size()) {
        RegistryValue v;
        quint32 length = 0;
        QByteArray name;
        // The reads must keep the order EncodeRegistryValues writes in; length is used first for
        // the name, then for the data. One short field empties the list, so a caller never gets
        // half of it.
        if (!TakeU32(bytes, pos, length) || !TakeBytes(bytes, pos, length, name) || !TakeU32(bytes, pos, v.Type) ||
            !TakeU32(bytes, pos, length) || !TakeBytes(bytes, pos, length, v.Data)) {
            values.clear();
            return false;
        }
        v.Name = QString::fromUtf8(name);
        values << v;
    }
    return true;
}

// Empty parts are skipped, so leading, trailing and doubled backslashes do not matter, and an
// empty key has no components and stands for the root itself.
QStringList RegistryKeyComponents(const QString& key)
{
    return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

bool IRegistryStore::ReadValue(RegistryRoot root, const QString& key, const QString& name, RegistryValue& value) const
{
    QList<RegistryValue> values;
    if (!Values(root, key, values))
        return false;
    const int i = IndexOfValue(values, name);
    if (i < 0)
        return false;
    value = values[i];
    return true;
}

bool IRegistryStore::ReplaceValues(RegistryRoot root, const QString& key, const QList<RegistryValue>& values)
{
    bool ok = true;
    // Deleting first lets the new spelling of a name take the place of the old. The result of the
    // delete is ignored, as the value may not exist yet. WriteValue stands before "&& ok" so that
    // the remaining values are still written after one fails.
    for (const RegistryValue& v : values) {
        DeleteValue(root, key, v.Name);
        ok = WriteValue(root, key, v.Name, v.Type, v.Data) && ok;
    }
    return ok;
}

bool IRegistryStore::ReadString(RegistryRoot root, const QString& key, const QString& name, QString& value) const
{
    RegistryValue v;
    if (!ReadValue(root, key, name, v) || (v.Type != REG_SZ && v.Type != REG_EXPAND_SZ))
        return false;
    // The data is UTF-16, two bytes a character unit; an odd last byte is left out. The text ends
    // at the first NUL, so the 4 bytes of "A" and its terminator give "A". A REG_EXPAND_SZ text is
    // returned with its variables unexpanded.
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(v.Data.constData()), v.Data.size() / 2);
    const qsizetype nul = text.indexOf(QChar(0));
    value = nul < 0 ? text : text.left(nul);
    return true;
}

FileRegistryStore::FileRegistryStore(const QString& machineFolder, const QString& userFolder)
    : FMachineFolder(machineFolder), FUserFolder(userFolder)
{
}

// The current user's keys have a folder of their own; each other root is a subfolder of the
// machine folder, named after the root.
QString FileRegistryStore::RootFolder(RegistryRoot root) const
{
    if (root == RegistryRoot::CurrentUser)
        return FUserFolder;
    return FMachineFolder + QLatin1Char('/') + RegistryRootName(root);
}

// Walks from the root's folder down one component at a time and returns the key's folder, or an
// empty string when it is missing or cannot be made. With create, missing folders are made on the
// way. The callers hold FLock.
QString FileRegistryStore::KeyFolder(RegistryRoot root, const QString& key, bool create) const
{
    QString folder = RootFolder(root);
    if (folder.isEmpty())
        return {};
    if (!IsRealFolder(folder)) {
        if (!create)
            return {};
        if (root == RegistryRoot::CurrentUser) {
            MakeDirectories(QFileInfo(folder).absolutePath());
            // The user's root is opened to its owner alone. EEXIST is accepted here because the
            // check that follows still refuses a file or a link of that name.
            if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
                return {};
        } else {
            MakeDirectories(folder);
        }
        if (!IsRealFolder(folder))
            return {};
    }
    for (const QString& component : RegistryKeyComponents(key)) {
        const QString encoded = EncodeKeyName(component);
        QString next;
        // The exact spelling is tried first, which saves a listing. Otherwise the subkeys are
        // searched without case: for "Software\Foo" with a folder "software" on disk the walk goes
        // on in "software", and no second folder is made.
        if (IsRealFolder(folder + QLatin1Char('/') + encoded)) {
            next = encoded;
        } else {
            for (const QString& name : SubKeyFolders(folder))
                if (DecodeKeyName(name).compare(component, Qt::CaseInsensitive) == 0) {
                    next = name;
                    break;
                }
        }
        if (next.isEmpty()) {
            if (!create)
                return {};
            const QString path = folder + QLatin1Char('/') + encoded;
            // EEXIST is accepted when a real folder is there now, since another process may have
            // made it after the search above.
            if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && (errno != EEXIST || !IsRealFolder(path)))
                return {};
            next = encoded;
        }
        folder += QLatin1Char('/') + next;
    }
    return folder;
}

bool FileRegistryStore::KeyExists(RegistryRoot root, const QString& key) const
{
    QMutexLocker lock(&FLock);
    return !KeyFolder(root, key, false).isEmpty();
}

bool FileRegistryStore::CreateKey(RegistryRoot root, const QString& key)
{
    QMutexLocker lock(&FLock);
    return !KeyFolder(root, key, true).isEmpty();
}

bool FileRegistryStore::DeleteKey(RegistryRoot root, const QString& key)
{
    QMutexLocker lock(&FLock);
    // An empty key would mean the root's whole folder, so it is refused.
    if (RegistryKeyComponents(key).isEmpty())
        return false;
    const QString folder = KeyFolder(root, key, false);
    return !folder.isEmpty() && RemovePrivateTree(folder, true);
}

bool FileRegistryStore::SubKeys(RegistryRoot root, const QString& key, QStringList& names) const
{
    QMutexLocker lock(&FLock);
    names.clear();
    const QString folder = KeyFolder(root, key, false);
    if (folder.isEmpty())
        return false;
    for (const QString& name : SubKeyFolders(folder))
        names << DecodeKeyName(name);
    // The folders are listed unsorted, so sorting gives callers a steady order. An existing key
    // without subkeys gives true and an empty list.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return true;
}

bool FileRegistryStore::Values(RegistryRoot root, const QString& key, QList<RegistryValue>& values) const
{
    QMutexLocker lock(&FLock);
    values.clear();
    const QString folder = KeyFolder(root, key, false);
    return !folder.isEmpty() && ReadValuesFile(folder, values);
}

bool FileRegistryStore::SaveValues(const QString& folder, const QList<RegistryValue>& values)
{
    const QString target = folder + QLatin1Char('/') + QLatin1String(kValuesFile);
    // No values means no file, matching what ReadValuesFile takes a missing file for. Success also
    // covers a file that was never there.
    if (values.isEmpty())
        return RemovePrivateFile(target) || !QFileInfo::exists(target);
    QByteArray temp = QFile::encodeName(target + QLatin1String(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray bytes = EncodeRegistryValues(values);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    // The new file takes the old one's place only after it is fully written, synced and closed. On
    // a failure the temporary file is removed and the old values stay.
    if (::close(fd) != 0 || !ok || ::rename(temp.constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    SyncFolder(folder);
    return true;
}

// Runs one read, edit and save under a single lock, so two threads using this store cannot lose
// each other's changes. The key must exist already; it is not created here. When edit returns
// false nothing is written.
bool FileRegistryStore::EditValues(RegistryRoot root, const QString& key,
                                   const std::function<bool(QList<RegistryValue>&)>& edit)
{
    QMutexLocker lock(&FLock);
    const QString folder = KeyFolder(root, key, false);
    QList<RegistryValue> values;
    if (folder.isEmpty() || !ReadValuesFile(folder, values) || !edit(values))
        return false;
    return SaveValues(folder, values);
}

bool FileRegistryStore::WriteValue(RegistryRoot root, const QString& key, const QString& name, uint32_t type,
                                   const QByteArray& data)
{
    return EditValues(root, key, [&](QList<RegistryValue>& values) {
        const int i = IndexOfValue(values, name);
        if (i < 0) {
            values << RegistryValue{name, type, data};
        } else {
            // An existing value keeps its place and the spelling of its stored name; only type and
            // data change.
            values[i].Type = type;
            values[i].Data = data;
        }
        return true;
    });
}

// Does all replacements in one edit, so the file is saved once and holds either all the new values
// or the old ones. Stored values not in the list stay; a replaced one moves to the end, and of two
// alike names in the list the later wins.
bool FileRegistryStore::ReplaceValues(RegistryRoot root, const QString& key, const QList<RegistryValue>& values)
{
    return EditValues(root, key, [&](QList<RegistryValue>& stored) {
        for (const RegistryValue& v : values) {
            const int i = IndexOfValue(stored, v.Name);
            if (i >= 0)
                stored.removeAt(i);
            stored << v;
        }
        return true;
    });
}

bool FileRegistryStore::DeleteValue(RegistryRoot root, const QString& key, const QString& name)
{
    return EditValues(root, key, [&](QList<RegistryValue>& values) {
        const int i = IndexOfValue(values, name);
        // A missing value ends the edit with false, and the file is left untouched.
        if (i < 0)
            return false;
        values.removeAt(i);
        return true;
    });
}

void SetRegistryStore(std::shared_ptr<IRegistryStore> store)
{
    QMutexLocker lock(&gStoreLock);
    gStore = std::move(store);
}

// Hands out a shared pointer, so a store in use lives on even when SetRegistryStore replaces it
// meanwhile. Null until one is set.
std::shared_ptr<IRegistryStore> RegistryStore()
{
    QMutexLocker lock(&gStoreLock);
    return gStore;
}

// The name must match exactly, in capitals; root is left as it was when none does.
bool RegistryRootFromName(const QString& name, RegistryRoot& root)
{
    for (const auto& entry : kRoots)
        if (name == QLatin1String(entry.Name)) {
            root = entry.Root;
            return true;
        }
    return false;
}

QString RegistryRootName(RegistryRoot root)
{
    for (const auto& entry : kRoots)
        if (entry.Root == root)
            return QLatin1String(entry.Name);
    return {};
}

bool RegistryReadString(RegistryRoot root, const QString& key, const QString& name, QString& value)
{
    const std::shared_ptr<IRegistryStore> store = RegistryStore();
    return store && store->ReadString(root, key, name, value);
}

bool RegistryKeyExists(const QString& fullKey)
{
    // "HKEY_CURRENT_USER\Software" is cut at 17 into the root's name and the key "Software".
    // Without a backslash the whole text is the root, and the empty key asks for the root itself.
    const qsizetype cut = fullKey.indexOf(QLatin1Char('\\'));
    RegistryRoot root;
    if (!RegistryRootFromName(cut < 0 ? fullKey : fullKey.left(cut), root))
        return false;
    const std::shared_ptr<const IRegistryStore> store = RegistryStore();
    return store && store->KeyExists(root, cut < 0 ? QString() : fullKey.mid(cut + 1));
}

} // namespace zevb::platform
