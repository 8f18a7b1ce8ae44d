// A stand-in of the SQX archiver library, built for the SQX back end's tests only. It speaks the
// library's calls and records, keeps what the program handed it (option records, callback
// answers, what the callbacks wrote back) for the tests to read through its SqxStandIn*
// functions, raises scripted callbacks, and writes a plain dummy archive it can list, test and
// extract again. It has nothing of the real format.
#include "archivers/usqxrecords.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

using namespace zevb::sqx;

namespace {
struct NameList {
    std::vector<std::string> names;
};

struct Step {
    int32_t reason;
    int32_t subCode;
    int32_t value;
    std::string buffer;
};

struct Entry {
    bool folder = false;
    std::string name;
    std::string data;
};

struct Archive {
    std::string password;
    std::string headerPassword;
    std::vector<Entry> entries;
};

std::vector<Step> gScript;
std::vector<int32_t> gAnswers;
std::vector<std::string> gBuffers;
std::vector<std::string> gNames;
std::string gCalls;
int32_t gForcedList = 0;
int32_t gForcedAdd = 0;
TSqxAddOptions gAdd{};
TSqxExtractOptions gExtract{};

constexpr int32_t kStopped = 3;
constexpr int32_t kBadPassword = 4;
constexpr int32_t kNoArchive = 2;

void Called(const char* name)
{
    if (!gCalls.empty())
        gCalls += ',';
    gCalls += name;
}

std::string Text(const char* field)
{
    return std::string(field, strnlen(field, kSqxTextField));
}

void SetText(char* field, const std::string& text)
{
    std::memset(field, 0, kSqxTextField);
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), kSqxTextField - 1));
}

// One callback; the answer and what the program wrote back are kept.
int32_t Raise(TSqxCallback callback, void* user, TSqxCallbackRecord& r)
{
    const int32_t answer = callback(user, &r);
    gAnswers.push_back(answer);
    gBuffers.push_back(Text(r.Buffer));
    gNames.push_back(Text(r.EntryName));
    return answer;
}

// The scripted callbacks; false when one was answered with a stop.
bool RunScript(TSqxCallback callback, void* user)
{
    const std::vector<Step> script = gScript;
    gScript.clear();
    for (const Step& s : script) {
        TSqxCallbackRecord r{};
        r.Reason = s.reason;
        r.SubCode = s.subCode;
        r.Value = s.value;
        SetText(r.Buffer, s.buffer);
        SetText(r.EntryName, "scripted");
        if (Raise(callback, user, r) == 0)
            return false;
    }
    return true;
}

bool ReadArchive(const char* path, Archive& a)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != "SQXSTANDIN 1")
        return false;
    while (std::getline(in, line)) {
        if (line.size() < 2)
            return false;
        const std::string rest = line.substr(2);
        if (line[0] == 'P')
            a.password = rest;
        else if (line[0] == 'H')
            a.headerPassword = rest;
        else if (line[0] == 'D')
            a.entries.push_back({true, rest, {}});
        else if (line[0] == 'F') {
            const size_t space = rest.find(' ');
            const size_t size = std::stoul(rest.substr(0, space));
            Entry e{false, rest.substr(space + 1), std::string(size, '\0')};
            in.read(e.data.data(), std::streamsize(size));
            in.get();
            a.entries.push_back(e);
        } else {
            return false;
        }
    }
    return true;
}

bool Matches(const NameList* list, const std::string& name)
{
    if (!list || list->names.empty())
        return true;
    for (const std::string& m : list->names)
        if (m == "*.*" || m == name || fnmatch(m.c_str(), name.c_str(), 0) == 0)
            return true;
    return false;
}

NameList* ListOf(intptr_t* handle)
{
    return handle ? reinterpret_cast<NameList*>(*handle) : nullptr;
}
} // namespace

extern "C" {

// ---- the library's entry points

int32_t SqxInitFileList(intptr_t* fileList)
{
    Called("SqxInitFileList");
    *fileList = reinterpret_cast<intptr_t>(new NameList);
    return 0;
}

int32_t SqxDoneFileList(intptr_t* fileList)
{
    Called("SqxDoneFileList");
    delete ListOf(fileList);
    *fileList = 0;
    return 0;
}

int32_t SqxAddFileList(const char* fileName, intptr_t* fileList)
{
    Called("SqxAddFileList");
    if (!ListOf(fileList))
        return 1;
    ListOf(fileList)->names.emplace_back(fileName);
    return 0;
}

int32_t SqxInitArcFileList(TSqxArcList* arcList)
{
    Called("SqxInitArcFileList");
    arcList->Reserved = 0;
    arcList->First = nullptr;
    return 0;
}

int32_t SqxDoneArcFileList(TSqxArcList* arcList)
{
    Called("SqxDoneArcFileList");
    for (TSqxArcNode* n = arcList->First; n;) {
        TSqxArcNode* next = n->Next;
        std::free(n);
        n = next;
    }
    arcList->First = nullptr;
    return 0;
}

int32_t SqxAddArchiveComment(const char*, const char*)
{
    Called("SqxAddArchiveComment");
    return 0;
}

int32_t SqxAddFileComments(const char*, intptr_t*, const char*)
{
    Called("SqxAddFileComments");
    return 0;
}

int32_t SqxAddFiles(const char* archiveName, intptr_t* fileList, TSqxAddOptions* options, TSqxCallback callback,
                    void* user)
{
    Called("SqxAddFiles");
    gAdd = *options;
    if (!RunScript(callback, user))
        return kStopped;
    if (gForcedAdd)
        return gForcedAdd;
    std::ostringstream out;
    out << "SQXSTANDIN 1\n";
    if (options->Password[0])
        out << "P " << Text(options->Password) << "\n";
    if (options->HeaderPassword[0])
        out << "H " << Text(options->HeaderPassword) << "\n";
    std::vector<std::string> folders;
    for (const std::string& path : ListOf(fileList)->names) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string stored = options->StorePaths ? path.substr(path.find_first_not_of('/')) : path.substr(path.rfind('/') + 1);
        TSqxCallbackRecord r{};
        r.Reason = 5;
        SetText(r.EntryName, stored);
        SetText(r.Buffer, path);
        r.FileSize = r.ShownSize = int64_t(data.size());
        if (Raise(callback, user, r) == 0)
            return kStopped;
        stored = Text(r.EntryName);
        const size_t slash = stored.rfind('/');
        if (slash != std::string::npos) {
            const std::string folder = stored.substr(0, slash);
            bool known = false;
            for (const std::string& f : folders)
                known = known || f == folder;
            if (!known) {
                folders.push_back(folder);
                out << "D " << folder << "\n";
            }
        }
        out << "F " << data.size() << " " << stored << "\n" << data << "\n";
        TSqxCallbackRecord p{};
        p.Reason = 0;
        p.Value = 100;
        SetText(p.EntryName, stored);
        if (Raise(callback, user, p) == 0)
            return kStopped;
    }
    std::ofstream file(archiveName, std::ios::binary | std::ios::trunc);
    file << out.str();
    return file.good() ? 0 : 5;
}

int32_t SqxExtractFiles(const char* archiveName, intptr_t* fileList, TSqxExtractOptions* options,
                        TSqxCallback callback, void* user)
{
    Called("SqxExtractFiles");
    gExtract = *options;
    if (!RunScript(callback, user))
        return kStopped;
    Archive a;
    if (!ReadArchive(archiveName, a))
        return kNoArchive;
    if (!a.password.empty()) {
        TSqxCallbackRecord r{};
        r.Reason = 3;
        r.Value = 0;
        if (Raise(callback, user, r) == 0)
            return kStopped;
        if (Text(r.Buffer) != a.password)
            return kBadPassword;
    }
    for (const Entry& e : a.entries) {
        if (e.folder || !Matches(ListOf(fileList), e.name))
            continue;
        TSqxCallbackRecord r{};
        r.Reason = 6;
        r.SubCode = 2;
        r.FileSize = int64_t(e.data.size());
        SetText(r.EntryName, e.name);
        SetText(r.Buffer, Text(options->OutputFolder) + "/" + e.name);
        if (Raise(callback, user, r) == 0)
            return kStopped;
        const std::string target = Text(r.Buffer);
        for (size_t at = target.find('/', 1); at != std::string::npos; at = target.find('/', at + 1))
            ::mkdir(target.substr(0, at).c_str(), 0777);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << e.data;
        if (!out.good())
            return 5;
    }
    return 0;
}

int32_t SqxTestFiles(const char* archiveName, TSqxCallback callback, void* user)
{
    Called("SqxTestFiles");
    if (!RunScript(callback, user))
        return kStopped;
    Archive a;
    if (!ReadArchive(archiveName, a))
        return kNoArchive;
    for (const Entry& e : a.entries) {
        if (e.folder)
            continue;
        TSqxCallbackRecord r{};
        r.Reason = 6;
        r.SubCode = 11;
        SetText(r.EntryName, e.name);
        if (Raise(callback, user, r) == 0)
            return kStopped;
    }
    return 0;
}

int32_t SqxDeleteFiles(const char*, intptr_t*, TSqxCallback, void*)
{
    Called("SqxDeleteFiles");
    return 0;
}

int32_t SqxListFiles(const char* archiveName, intptr_t* fileList, TSqxArcList* arcList, void* archiveInfo,
                     TSqxExtractOptions* options, TSqxCallback callback, void* user)
{
    Called("SqxListFiles");
    gExtract = *options;
    std::memset(archiveInfo, 0xAB, kSqxArchiveInfoSize); // the whole record is ours to fill
    if (!RunScript(callback, user))
        return kStopped;
    if (gForcedList)
        return gForcedList;
    Archive a;
    if (!ReadArchive(archiveName, a))
        return kNoArchive;
    if (!a.headerPassword.empty()) {
        TSqxCallbackRecord r{};
        r.Reason = 3;
        r.Value = 1;
        if (Raise(callback, user, r) == 0)
            return kStopped;
        if (Text(r.Buffer) != a.headerPassword)
            return kBadPassword;
    }
    TSqxArcNode** tail = &arcList->First;
    auto add = [&](int32_t kind, uint32_t attributes, const std::string& name, const std::string& data) {
        auto* n = static_cast<TSqxArcNode*>(std::calloc(1, sizeof(TSqxArcNode)));
        n->Kind = kind;
        n->Attributes = attributes;
        std::memcpy(n->Name, name.data(), std::min<size_t>(name.size(), sizeof(n->Name) - 1));
        n->Size = int64_t(data.size());
        n->PackedSize = int64_t(data.size()) + 1;
        n->DosDateTime = 0x5A210000;
        n->Crc32 = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        *tail = n;
        tail = &n->Next;
    };
    add(2, 0, "archive comment", "");
    for (const Entry& e : a.entries)
        if (Matches(ListOf(fileList), e.name))
            add(1, e.folder ? 16 : 32, e.name, e.data);
    return 0;
}

int32_t SqxRepairFiles(const char*, TSqxCallback, void*)
{
    Called("SqxRepairFiles");
    return 0;
}

// ---- the tests' side

void SqxStandInReset()
{
    gScript.clear();
    gAnswers.clear();
    gBuffers.clear();
    gNames.clear();
    gCalls.clear();
    gForcedList = gForcedAdd = 0;
    gAdd = TSqxAddOptions{};
    gExtract = TSqxExtractOptions{};
}

void SqxStandInScript(int32_t reason, int32_t subCode, int32_t value, const char* buffer)
{
    gScript.push_back({reason, subCode, value, buffer ? buffer : ""});
}

// "list" or "add": that operation answers the value without doing anything.
void SqxStandInForce(const char* entry, int32_t answer)
{
    if (std::strcmp(entry, "list") == 0)
        gForcedList = answer;
    else if (std::strcmp(entry, "add") == 0)
        gForcedAdd = answer;
}

int SqxStandInAnswerCount()
{
    return int(gAnswers.size());
}

int32_t SqxStandInAnswer(int i)
{
    return gAnswers.at(size_t(i));
}

const char* SqxStandInBuffer(int i)
{
    return gBuffers.at(size_t(i)).c_str();
}

const char* SqxStandInName(int i)
{
    return gNames.at(size_t(i)).c_str();
}

const TSqxAddOptions* SqxStandInAddOptions()
{
    return &gAdd;
}

const TSqxExtractOptions* SqxStandInExtractOptions()
{
    return &gExtract;
}

const char* SqxStandInCalls()
{
    return gCalls.c_str();
}
}
