/*
 * Decides whether a file or folder passes the user's include and exclude filters, and words the
 * reason when it does not. IsFileIncluded and IsFolderIncluded run EvaluateFilters first and
 * compare the object with the full-path exclusion entries only if it passed. EvaluateFilters walks
 * the profile's and the item's filter collections and hands each applicable filter to
 * EvaluateFilterItem, which tests masks, attributes, dates and size in that order and stops at the
 * first failure. Nothing is kept between calls: the outcome travels through the return value,
 * reason and excluded, and the path in properties may be rewritten on the way.
 */
#include "zevbfilters.h"

#include "dostime.h"
#include "wildcard.h"
#include "zevcommon.h"

#include <QLocale>

namespace {

QString Tr(const char* text, const QTranslator* translator) { return ZEVTranslate(text, translator); }

// A filter with neither FilterFiles nor FilterFolders set applies to nothing, so it can neither
// match nor count as tried.
bool Applies(const TBackupFilterItem* filter, TZEVBFilterKind kind)
{
    return filter && ((filter->FilterFiles && kind == fkFile) || (filter->FilterFolders && kind == fkFolder));
}

// Code points of the case-folded text: "?" stands for one character, also outside the BMP.
QList<uint> Folded(const QString& text) { return text.toCaseFolded().toUcs4(); }

QString WithoutTrailingBackslash(const QString& path)
{
    return path.endsWith(QLatin1Char('\\')) ? path.chopped(1) : path;
}

QString BackslashPath(const QString& path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return p;
}

// The filters of one collection that apply to the object, evaluated in order; true at the first
// match.
bool AnyMatches(const TBackupFilterCollection* filters, const TZEVBFileProperties& properties,
                TZEVBFilterKind kind, bool& tried, QString& reason, int& excluded, const QTranslator* translator)
{
    if (!filters)
        return false;
    for (int i = 0; i < filters->Count(); ++i) {
        const TBackupFilterItem* filter = filters->GetItem(i);
        if (!Applies(filter, kind))
            continue;
        // Set but never reset here, so the caller initialises it and can carry it across two
        // collections. It separates "no filter was for this kind" from "filters were asked and
        // none matched".
        tried = true;
        if (EvaluateFilterItem(filter, properties, reason, excluded, translator))
            return true;
    }
    return false;
}

// The collection's own switch counts only if the options and the collection both exist; a missing
// one reads as disabled.
bool IncludeEnabled(const TBackupFilterOptions* options)
{
    return options && options->GetIncludeFilters() && options->GetIncludeFilters()->FiltersEnabled;
}

bool ExcludeEnabled(const TBackupFilterOptions* options)
{
    return options && options->GetExcludeFilters() && options->GetExcludeFilters()->FiltersEnabled;
}

// Ties a filter's attribute checkbox, through a member pointer, to the bit it requires and the
// text reported when that bit is absent.
struct TAttributeTest {
    bool TBackupFilterItem::* Wanted;
    uint32_t Bit;
    const char* Reason;
};

// Order matters for the message only: the first wanted attribute that is missing supplies the
// reason. The bits are the Windows FILE_ATTRIBUTE_* values.
const TAttributeTest KAttributeTests[] = {
    {&TBackupFilterItem::AttributeHidden, 0x2, "Not Hidden file"},
    {&TBackupFilterItem::AttributeReadOnly, 0x1, "Not Read-only file"},
    {&TBackupFilterItem::AttributeSystem, 0x4, "Not System file"},
    {&TBackupFilterItem::AttributeCompressed, 0x800, "Not Compressed file"},
    {&TBackupFilterItem::AttributeEncrypted, 0x4000, "Not Encrypted file"},
    {&TBackupFilterItem::AttributeNotIndexed, 0x2000, "Indexed file"},
    {&TBackupFilterItem::AttributeOffline, 0x1000, "Not Offline file"},
    {&TBackupFilterItem::AttributeTemporary, 0x100, "Not Temporary file"},
    {&TBackupFilterItem::AttributeReparsePoint, 0x400, "Not Reparse Point"},
    {&TBackupFilterItem::AttributeSparseFile, 0x200, "Not Sparse File"},
};

// Either fileDate or days is used, never both; DateFilterFixedDate picks which, and it governs
// both date conditions of the filter.
bool MatchDate(const TBackupFilterItem* filter, TZEVBValueRelationShip relation, int32_t fileDate, int days,
               QString& reason, double objectDate, const QTranslator* translator)
{
    return filter->DateFilterFixedDate ? MatchDateFixed(relation, fileDate, reason, objectDate, translator)
                                       : MatchDateAge(relation, days, reason, objectDate, translator);
}

bool MatchSize(TZEVBValueRelationShip relation, int64_t filterSize, int64_t size, QString& reason,
               const QTranslator* translator)
{
    // Compared as integers: sizes beyond 2^53 stay exact.
    bool holds = false;
    // holds stays false for a relation value outside the enumeration, so such a condition fails.
    switch (relation) {
    case valueNotEqual: holds = size != filterSize; break;
    case valueEqual: holds = size == filterSize; break;
    case valueSmaller: holds = size < filterSize; break;
    case valueSmallerOrEqual: holds = size <= filterSize; break;
    case valueBigger: holds = size > filterSize; break;
    case valueBiggerOrEqual: holds = size >= filterSize; break;
    }
    // The reason states what is true of the file: 2000 bytes tested with valueSmaller against 1000
    // reports " >= " and the 1000.
    if (!holds)
        reason = Tr("File size", translator) + FailedRelationText(relation) + FormatThousands(QStringLiteral(","), filterSize);
    return holds;
}

} // namespace

bool RelationHolds(TZEVBValueRelationShip relation, double value, double filterValue)
{
    switch (relation) {
    case valueNotEqual: return value != filterValue;
    case valueEqual: return value == filterValue;
    case valueSmaller: return value < filterValue;
    case valueSmallerOrEqual: return value <= filterValue;
    case valueBigger: return value > filterValue;
    case valueBiggerOrEqual: return value >= filterValue;
    }
    return false;
}

// Gives the complement of each relation, so it has to stay in step with RelationHolds. An unknown
// relation yields an empty string.
QString FailedRelationText(TZEVBValueRelationShip relation)
{
    switch (relation) {
    case valueNotEqual: return QStringLiteral(" = ");
    case valueEqual: return QStringLiteral(" <> ");
    case valueSmaller: return QStringLiteral(" >= ");
    case valueSmallerOrEqual: return QStringLiteral(" > ");
    case valueBigger: return QStringLiteral(" <= ");
    case valueBiggerOrEqual: return QStringLiteral(" < ");
    }
    return QString();
}

bool MatchesFilterMask(const QString& mask, const QString& text)
{
    // An empty mask matches here, yet MatchesFilterMasks drops empty pieces before calling, so an
    // empty mask list matches nothing.
    if (mask.isEmpty() || mask == QLatin1String("*") || mask == QLatin1String("*.*"))
        return true;
    const QList<uint> pattern = Folded(mask);
    if (zevb::platform::WildcardMatch(Folded(text), pattern))
        return true;
    // A name without an extension also reads as ending in ".".
    const QString name = text.mid(text.lastIndexOf(QLatin1Char('\\')) + 1);
    // The dot is looked for in the last component only, so dots in parent folders don't count:
    // "C:\v1.2\README" is also tried as "C:\v1.2\README." and matches the mask "C:\v1.2\*.".
    return !name.contains(QLatin1Char('.')) && zevb::platform::WildcardMatch(Folded(text + QLatin1Char('.')), pattern);
}

bool MatchesFilterMasks(const QString& masks, const QString& path, bool isFolder)
{
    // The trailing backslash goes first so that a folder has a last component to test: "C:\Data\"
    // is matched by name as "Data".
    const QString whole = isFolder ? WithoutTrailingBackslash(path) : path;
    const QString name = ExtractFileName(whole);
    for (const QString& mask : masks.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Folders get a second try with the backslash put back, so "C:\Data\*" matches the folder
        // "C:\Data" itself, with "*" standing for nothing.
        if (!mask.contains(QLatin1Char('\\'))) {
            if (MatchesFilterMask(mask, name))
                return true;
        } else if (MatchesFilterMask(mask, whole) || (isFolder && MatchesFilterMask(mask, whole + QLatin1Char('\\')))) {
            return true;
        }
    }
    return false;
}

// The time of day takes part in the comparison although the reason prints only the date. With a
// filter date at midnight, a file changed at 10:00 that day fails valueSmallerOrEqual.
uint8_t MatchDateFixed(TZEVBValueRelationShip relation, int32_t filterDate, QString& reason, double objectDate,
                       const QTranslator* translator)
{
    const double date = FileDateToDateTimeSafe(filterDate);
    if (RelationHolds(relation, objectDate, date))
        return 1;
    reason = Tr("File date", translator) + FailedRelationText(relation)
           + QLocale().toString(zevb::platform::TDateTimeToDateTime(date).date(), QLocale::ShortFormat);
    return 0;
}

// A negative now means the current clock time; passing a value fixes the reference moment. With
// now 45000.75 and an object date of 44998.25 the age is 2.5, which holds for valueBigger 2 but
// not for valueEqual 2. An object dated after now has a negative age.
uint8_t MatchDateAge(TZEVBValueRelationShip relation, int days, QString& reason, double objectDate,
                     const QTranslator* translator, double now)
{
    if (now < 0)
        now = zevb::platform::NowTDateTime();
    if (RelationHolds(relation, now - objectDate, double(days)))
        return 1;
    reason = Tr("File date", translator) + FailedRelationText(relation) + QString::number(days) + QLatin1Char(' ')
           + Tr("day(s)", translator);
    return 0;
}

// The enabled conditions are joined by "and". A filter with no condition enabled therefore matches
// each object it is applied to, which in an exclude list excludes them all.
uint8_t EvaluateFilterItem(const TBackupFilterItem* filter, const TZEVBFileProperties& properties, QString& reason,
                           int& excluded, const QTranslator* translator)
{
    reason.clear();
    excluded = 0;
    if (!filter)
        return 0;
    const bool isFolder = properties.IsFolder != 0;
    if (filter->MasksEnabled && filter->GetMasks()) {
        // EvaluateFilters has already converted the path; repeating it covers direct callers,
        // whose properties are const here.
        const QString path = properties.IsFTP ? BackslashPath(properties.Path) : properties.Path;
        if (!MatchesFilterMasks(filter->GetMasks()->GetMasksText(), path, isFolder)) {
            reason = Tr("Include Mask does not match", translator);
            return 0;
        }
    }
    if (filter->AttributesEnabled && !properties.IsFTP) {
        for (const TAttributeTest& test : KAttributeTests) {
            // Each wanted bit must be present, while extra bits are ignored. With hidden and
            // read-only wanted, 0x3 passes and 0x2 fails with "Not Read-only file".
            if (filter->*test.Wanted && !(properties.Attributes & test.Bit)) {
                reason = Tr(test.Reason, translator);
                return 0;
            }
        }
    }
    if (filter->DateFilterEnabled) {
        if (!MatchDate(filter, filter->DateFilter1RelationShip, filter->DateFilter1FileDate, filter->DateFilter1Days,
                       reason, properties.Date, translator))
            return 0;
        // The second condition narrows the first, for instance to a range, and is looked at only
        // when the date filter as a whole is enabled.
        if (filter->DateFilter2Enabled
            && !MatchDate(filter, filter->DateFilter2RelationShip, filter->DateFilter2FileDate,
                          filter->DateFilter2Days, reason, properties.Date, translator))
            return 0;
    }
    // Folders skip the size test, so a size-only filter that applies to folders matches every
    // folder.
    if (!isFolder && filter->SizeFilterEnabled) {
        if (!MatchSize(filter->SizeFilter1RelationShip, filter->SizeFilter1Size, properties.Size, reason, translator))
            return 0;
        if (filter->SizeFilter2Enabled
            && !MatchSize(filter->SizeFilter2RelationShip, filter->SizeFilter2Size, properties.Size, reason, translator))
            return 0;
    }
    return 1;
}

uint8_t EvaluateFilters(const TZEVBFilterOptionsList* list, TZEVBFileProperties& properties, TZEVBFilterKind kind,
                        QString& reason, int& excluded, const QTranslator* translator)
{
    excluded = 0;
    reason.clear();
    if (!list)
        return 1;
    // Changes the caller's object on purpose: the full-path comparisons that follow in
    // IsFileIncluded and IsFolderIncluded rely on the converted path.
    if (properties.IsFTP)
        properties.Path = BackslashPath(properties.Path);
    const TBackupFilterOptions* item = list->ItemOptions;
    const TBackupFilterOptions* profile = list->ProfileOptions;

    // The profile's lists count only where the item's own flag is on.
    if (IncludeEnabled(item)) {
        bool tried = false;
        bool included = false;
        // A match in either collection is enough, and the profile's is asked first; the item's is
        // skipped once the profile's has matched.
        if (IncludeEnabled(profile))
            included = AnyMatches(profile->GetIncludeFilters(), properties, kind, tried, reason, excluded, translator);
        if (!included)
            included = AnyMatches(item->GetIncludeFilters(), properties, kind, tried, reason, excluded, translator);
        // Rejects only if some filter applied to this kind. With include filters for files alone,
        // folders leave tried false and go on to the exclude stage. The reason is that of the last
        // filter evaluated.
        if (!included && tried)
            return 0;
    }
    if (ExcludeEnabled(item)) {
        bool tried = false;
        // One matching exclude filter overrides any include match. The value of tried is not used
        // in this stage.
        if ((ExcludeEnabled(profile)
             && AnyMatches(profile->GetExcludeFilters(), properties, kind, tried, reason, excluded, translator))
            || AnyMatches(item->GetExcludeFilters(), properties, kind, tried, reason, excluded, translator)) {
            reason.clear();
            excluded = 0;
            return 0;
        }
    }
    return 1;
}

// Ignores the collections' enabled flags and the file/folder flags, so it may answer true for
// filters that never run; false is the answer that can be relied on.
bool FiltersTestFileState(const TZEVBFilterOptionsList* list)
{
    if (!list)
        return false;
    for (const TBackupFilterOptions* options : {list->ItemOptions, list->ProfileOptions}) {
        if (!options)
            continue;
        for (const TBackupFilterCollection* filters : {options->GetIncludeFilters(), options->GetExcludeFilters()}) {
            for (int i = 0; filters && i < filters->Count(); ++i) {
                const TBackupFilterItem* filter = filters->GetItem(i);
                if (filter->AttributesEnabled || filter->DateFilterEnabled || filter->SizeFilterEnabled)
                    return true;
            }
        }
    }
    return false;
}

uint8_t IsFileIncluded(const TZEVBFilterOptionsList* list, TZEVBFileProperties& properties, QString& reason,
                       int& excluded, const QTranslator* translator)
{
    excluded = 0;
    reason.clear();
    if (!EvaluateFilters(list, properties, fkFile, reason, excluded, translator))
        return 0;
    // A null list has passed EvaluateFilters as included, so it can still arrive here.
    const TBackupFilterOptions* item = list ? list->ItemOptions : nullptr;
    if (item && item->FullPathExcludeFiltersEnabled && item->GetExcludeFiles()) {
        const TZEVFileMaskCollection* entries = item->GetExcludeFiles();
        for (int i = 0; i < entries->Count(); ++i) {
            // Plain concatenation: BasePath must bring its own separator, as in "C:\Data\" +
            // "sub\a.txt". The comparison below is exact, without the case folding that masks get.
            QString entry = list->BasePath + entries->GetItem(i)->FileExts;
            if (properties.IsFTP)
                entry = BackslashPath(entry);
            if (properties.Path == entry) {
                reason = Tr("File excluded", translator);
                excluded = 1;
                return 0;
            }
        }
    }
    return 1;
}

uint8_t IsFolderIncluded(const TZEVBFilterOptionsList* list, const QString& folderPath, double date,
                         uint32_t attributes, const QString& baseFolder, QString& reason, int& excluded,
                         const QTranslator* translator)
{
    TZEVBFileProperties properties;
    properties.IsFolder = 1;
    properties.Path = folderPath;
    properties.Date = date;
    properties.Attributes = attributes;
    // Zero attributes select the FTP rules: slashes are converted and the attribute tests are
    // skipped.
    properties.IsFTP = attributes == 0 ? 1 : 0;
    if (!EvaluateFilters(list, properties, fkFolder, reason, excluded, translator))
        return 0;
    const TBackupFilterOptions* item = list ? list->ItemOptions : nullptr;
    if (item && item->FullPathExcludeFiltersEnabled && item->GetExcludeFolders()) {
        // Taken after EvaluateFilters, when an FTP path already has backslashes.
        const QString folder = WithoutTrailingBackslash(properties.Path);
        const TZEVFileMaskCollection* entries = item->GetExcludeFolders();
        for (int i = 0; i < entries->Count(); ++i) {
            QString entry = WithoutTrailingBackslash(baseFolder + entries->GetItem(i)->FileExts);
            // The second strip is needed because the first sees only "\": "/pub/old/" passes it
            // unchanged, becomes "\pub\old\" and only then loses its end.
            if (properties.IsFTP)
                entry = WithoutTrailingBackslash(BackslashPath(entry));
            if (folder == entry) {
                reason = Tr("Folder excluded", translator);
                excluded = 1;
                return 0;
            }
        }
    }
    return 1;
}
