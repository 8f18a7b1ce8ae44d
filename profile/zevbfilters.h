// The include/exclude filter evaluation of every file scan (backup gathering, synchronisation
// scans, the size preview, the editors' previews).
//
// Everything here is stateless and re-entrant: it reads only its arguments and may be called
// from any number of threads at once, as long as nobody changes the filter options meanwhile.
// Paths are Windows form; FTP paths may use "/" and are turned into "\" first.
//
// Result 1 includes, 0 excludes. Reason is the translated text of the test that failed (empty
// when an exclude filter matched); it means something only for 0. Excluded is 1 only when a
// full-path exclusion entry excluded the object.
#pragma once
#include "zevparams.h"

#include <QString>
#include <cstdint>

class QTranslator;

// The object under test.
struct TZEVBFileProperties {
    uint8_t IsFolder = 0;
    QString Path;            // full path (FTP paths with "/")
    int64_t Size = 0;        // bytes, 0 for folders
    double Date = 0;         // local date-time of the last change (days since 1899-12-30)
    uint32_t Attributes = 0; // Windows attribute bits
    uint8_t IsFTP = 0;       // a remote FTP entry
};

enum TZEVBFilterKind : uint8_t { fkFile = 0, fkFolder = 1 };

// Filters, then the full-path file list: an ItemOptions entry names one file exactly (BasePath +
// entry).
uint8_t IsFileIncluded(const TZEVBFilterOptionsList* list, TZEVBFileProperties& properties, QString& reason,
                       int& excluded, const QTranslator* translator = nullptr);
// The same for a folder; attributes 0 marks an FTP folder (no attribute stage). The full-path
// folder list is compared with baseFolder + entry, trailing "\" ignored on both sides.
uint8_t IsFolderIncluded(const TZEVBFilterOptionsList* list, const QString& folderPath, double date,
                         uint32_t attributes, const QString& baseFolder, QString& reason, int& excluded,
                         const QTranslator* translator = nullptr);
// True when a filter of the list may test a file's attributes, date or size; otherwise the
// decision rests on its path alone.
bool FiltersTestFileState(const TZEVBFilterOptionsList* list);
// The include stage, then the exclude stage. A nil list includes everything.
uint8_t EvaluateFilters(const TZEVBFilterOptionsList* list, TZEVBFileProperties& properties, TZEVBFilterKind kind,
                        QString& reason, int& excluded, const QTranslator* translator = nullptr);
// 1 when every enabled condition of the filter holds (masks, attributes, date, size); a nil
// filter never matches.
uint8_t EvaluateFilterItem(const TBackupFilterItem* filter, const TZEVBFileProperties& properties, QString& reason,
                           int& excluded, const QTranslator* translator = nullptr);
// The object's date against a DOS date-time (0 when not positive or invalid), compared exactly.
uint8_t MatchDateFixed(TZEVBValueRelationShip relation, int32_t filterDate, QString& reason, double objectDate,
                       const QTranslator* translator = nullptr);
// The object's age in days (now - date, with the fraction) against a whole number of days.
uint8_t MatchDateAge(TZEVBValueRelationShip relation, int days, QString& reason, double objectDate,
                     const QTranslator* translator = nullptr, double now = -1);

// Whether value relates to filterValue as the relation says (object value, relation, filter
// value), and the operator that holds instead when it does not (" = ", " <> ", " >= ", ...).
bool RelationHolds(TZEVBValueRelationShip relation, double value, double filterValue);
QString FailedRelationText(TZEVBValueRelationShip relation);

// The mask rule of user filters: a comma list of masks, empty pieces dropped; a mask holding "\"
// is matched against the whole path, any other against the name (the last component). "*" any
// run, "?" one character, compared by Unicode code points with case folding; "*", "*.*" and an
// empty mask match everything; a name without "." also matches as if it ended in ".".
bool MatchesFilterMasks(const QString& masks, const QString& path, bool isFolder);
bool MatchesFilterMask(const QString& mask, const QString& text);
