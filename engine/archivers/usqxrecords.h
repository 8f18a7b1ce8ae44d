// The records the SQX archiver library and the program exchange, byte for byte. Plain C++ with
// no other dependency, so that a library built for tests can share it.
//
// The options records and the callback record keep the library's 32-bit layout exactly (they
// hold no pointers). The archive list node holds pointers, so it has a 64-bit layout of our
// own, in the order of the 32-bit one with natural alignment:
//
//   offset  size  field                       (32-bit layout offset)
//        0     8  Next node                      0
//        8   276  Name, zero-terminated 8-bit    4
//      284     4  (padding)
//      288     8  Size                         280
//      296     8  PackedSize                   288
//      304     4  DosDateTime                  296
//      308     4  Attributes                   300
//      312     4  (reserved)                   304
//      316     4  Crc32                        308
//      320    12  (reserved)                   312
//      332     4  (padding)
//      336     8  Comment pointer              324
//      344     4  (reserved)                   328
//      348     4  Kind (1 = file entry)        332
//      352        size
//
// The archive list variable is two pointer-sized words: a word of the library's own, then the
// first node.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zevb::sqx {

// A text field of the records: 272 bytes, so at most 271 bytes of text and the terminating zero.
constexpr int kSqxTextField = 272;

#pragma pack(push, 1)
struct TSqxCallbackRecord {
    int32_t Reserved0;
    char EntryName[kSqxTextField];  // 4: the entry; for reason 5 the name to store (written back)
    char Buffer[kSqxTextField];     // 276: source file (5), output file (6/2), volume (2), password (3)
    int64_t FileSize;               // 548: size of the file in work
    int64_t ShownSize;              // 556: size shown in the add-file line
    int32_t SubCode;                // 564: reason 6: 2 extracting, 11 testing
    int32_t Reserved568;
    int32_t Reason;                 // 572
    int32_t Value;                  // 576: reason 0 percent; reason 3 password kind (0 archive, 1 header)
};

struct TSqxAddOptions {
    int32_t RecordSize;             // 0: 3740
    int32_t Mode;                   // 4: 3
    int32_t Reserved8;
    int32_t Reserved12;
    int32_t CompressionRatio;       // 16
    int32_t Reserved20;
    int32_t Reserved24;
    int32_t Reserved28;
    int32_t StorePaths;             // 32
    int32_t Reserved36;
    char Password[kSqxTextField];       // 40
    char HeaderPassword[kSqxTextField]; // 312
    uint8_t Reserved584[1400 - 584];
    int32_t Volumes;                // 1400: 1 with volumes
    int32_t VolumeFlag;             // 1404: 1 with volumes
    int32_t Reserved1408;
    int32_t VolumeKind;             // 1412: 2 with volumes
    int32_t VolumeSize;             // 1416
    int32_t VolumeFlag2;            // 1420: 1 with volumes
    uint8_t Reserved1424[3740 - 1424];
};

struct TSqxExtractOptions {
    int32_t RecordSize;             // 0: 828
    int32_t Reserved4;
    int32_t ListMode;               // 8: 0 extract, 1 list
    uint8_t Reserved12[556 - 12];
    char OutputFolder[kSqxTextField]; // 556
};
#pragma pack(pop)

struct TSqxArcNode {
    TSqxArcNode* Next;
    char Name[276];
    uint32_t Padding284;
    int64_t Size;
    int64_t PackedSize;
    int32_t DosDateTime;
    uint32_t Attributes;
    uint32_t Reserved312;
    uint32_t Crc32;
    uint8_t Reserved320[12];
    uint32_t Padding332;
    char* Comment;
    uint32_t Reserved344;
    int32_t Kind;
};

struct TSqxArcList {
    intptr_t Reserved;
    TSqxArcNode* First;
};

static_assert(sizeof(TSqxCallbackRecord) == 580);
static_assert(offsetof(TSqxCallbackRecord, EntryName) == 4);
static_assert(offsetof(TSqxCallbackRecord, Buffer) == 276);
static_assert(offsetof(TSqxCallbackRecord, FileSize) == 548);
static_assert(offsetof(TSqxCallbackRecord, ShownSize) == 556);
static_assert(offsetof(TSqxCallbackRecord, SubCode) == 564);
static_assert(offsetof(TSqxCallbackRecord, Reason) == 572);
static_assert(offsetof(TSqxCallbackRecord, Value) == 576);
static_assert(sizeof(TSqxAddOptions) == 3740);
static_assert(offsetof(TSqxAddOptions, CompressionRatio) == 16);
static_assert(offsetof(TSqxAddOptions, StorePaths) == 32);
static_assert(offsetof(TSqxAddOptions, Password) == 40);
static_assert(offsetof(TSqxAddOptions, HeaderPassword) == 312);
static_assert(offsetof(TSqxAddOptions, Volumes) == 1400);
static_assert(offsetof(TSqxAddOptions, VolumeFlag) == 1404);
static_assert(offsetof(TSqxAddOptions, VolumeKind) == 1412);
static_assert(offsetof(TSqxAddOptions, VolumeSize) == 1416);
static_assert(offsetof(TSqxAddOptions, VolumeFlag2) == 1420);
static_assert(sizeof(TSqxExtractOptions) == 828);
static_assert(offsetof(TSqxExtractOptions, ListMode) == 8);
static_assert(offsetof(TSqxExtractOptions, OutputFolder) == 556);
static_assert(sizeof(void*) == 8, "the node layout above is the 64-bit one");
static_assert(offsetof(TSqxArcNode, Name) == 8);
static_assert(offsetof(TSqxArcNode, Size) == 288);
static_assert(offsetof(TSqxArcNode, PackedSize) == 296);
static_assert(offsetof(TSqxArcNode, DosDateTime) == 304);
static_assert(offsetof(TSqxArcNode, Attributes) == 308);
static_assert(offsetof(TSqxArcNode, Crc32) == 316);
static_assert(offsetof(TSqxArcNode, Comment) == 336);
static_assert(offsetof(TSqxArcNode, Kind) == 348);
static_assert(sizeof(TSqxArcNode) == 352);
static_assert(offsetof(TSqxArcList, First) == sizeof(intptr_t));

// The entry points, C calling convention; handles are pointer-sized.
extern "C" {
using TSqxCallback = int32_t (*)(void* userData, TSqxCallbackRecord* record);
using TSqxInitFileList = int32_t (*)(intptr_t* fileList);
using TSqxDoneFileList = int32_t (*)(intptr_t* fileList);
using TSqxAddFileList = int32_t (*)(const char* fileName, intptr_t* fileList);
using TSqxInitArcFileList = int32_t (*)(TSqxArcList* arcList);
using TSqxDoneArcFileList = int32_t (*)(TSqxArcList* arcList);
using TSqxAddArchiveComment = int32_t (*)(const char* archiveName, const char* comment);
using TSqxAddFileComments = int32_t (*)(const char* archiveName, intptr_t* fileList, const char* comment);
using TSqxAddFiles = int32_t (*)(const char* archiveName, intptr_t* fileList, TSqxAddOptions* options,
                                 TSqxCallback callback, void* userData);
using TSqxExtractFiles = int32_t (*)(const char* archiveName, intptr_t* fileList, TSqxExtractOptions* options,
                                     TSqxCallback callback, void* userData);
using TSqxTestFiles = int32_t (*)(const char* archiveName, TSqxCallback callback, void* userData);
using TSqxDeleteFiles = int32_t (*)(const char* archiveName, intptr_t* fileList, TSqxCallback callback,
                                    void* userData);
using TSqxListFiles = int32_t (*)(const char* archiveName, intptr_t* fileList, TSqxArcList* arcList,
                                  void* archiveInfo, TSqxExtractOptions* options, TSqxCallback callback,
                                  void* userData);
using TSqxRepairFiles = int32_t (*)(const char* archiveName, TSqxCallback callback, void* userData);
}

// The size of the archive information record SqxListFiles fills (not read).
constexpr int kSqxArchiveInfoSize = 360;
// The answer of SqxListFiles for an archive the library will not list.
constexpr int32_t kSqxNotListable = 9977;

} // namespace zevb::sqx
