/*
 * Holds the path text helpers, the variable expansion and the filter and folder objects of a
 * profile. Expansion runs through one shared function that is installed from outside; SetPath
 * calls it, so a folder's expanded path depends on the expander present when the path is set. The
 * filter objects create their sub-objects on construction and can turn their settings into
 * readable text.
 */
#include "zevparams.h"

#include "platform/paths.h"

#include "dostime.h"
#include "zevbjobowner.h"
#include "zevcommon.h"

#include <QDateTime>
#include <QLocale>

namespace {
// Created on first use, so an expander can be installed even during static initialisation. The
// reference is writable, which is how SetProfileVariableExpander replaces the function.
TZEVBVariableExpander& Expander()
{
    static TZEVBVariableExpander expander;
    return expander;
}

// The cast keeps the bits of a negative value: DOS years count from 1980 in the top seven bits, so
// dates from 1980 + 64 = 2044 on set the sign bit of an int. An invalid date gives empty text.
QString FileDateText(int fileDate)
{
    const QDateTime t = zevb::platform::DosToDateTime(uint32_t(fileDate));
    return t.isValid() ? QLocale().toString(t, QLocale::ShortFormat) : QString();
}
} // namespace

void SetProfileVariableExpander(TZEVBVariableExpander expander) { Expander() = std::move(expander); }

QString ExpandProfileVariables(const QString& text, const TBackupSet* profile)
{
    const TZEVBVariableExpander& expand = Expander();
    // Calling an empty std::function throws, hence the test.
    return expand ? expand(text, profile) : text;
}

qsizetype FileExtPos(const QString& path)
{
    // Scanning from the end finds the last dot first: "C:\dir\x.tar.gz" gives 12. In "C:\a.b\file"
    // the backslash is met before the dot, so the result is -1.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path[i];
        if (c == QLatin1Char('.'))
            return i;
        if (c == QLatin1Char('\\') || (i == 1 && zevb::platform::HasDrivePrefix(path)))
            break;
    }
    return -1;
}

QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype dot = FileExtPos(path);
    // The cut drops the old dot as well: "a.txt" with ".bak" keeps "a" and gives "a.bak". An empty
    // ext removes the extension.
    return (dot < 0 ? path : path.left(dot)) + ext;
}

QString EnsureLeadingSlash(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

QString FTPLocationText(const TZEVFTPConnectionParams* connection, const QString& path)
{
    return QStringLiteral("ftp://") + QString::fromUtf8(connection->Host) + EnsureLeadingSlash(path);
}

QString ExtractFileName(const QString& path)
{
    const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
    // Covers a path relative to a drive: "C:a.txt" gives "a.txt". Without backslash or drive, cut
    // + 1 is 0 and the whole text returns; a trailing backslash gives empty text.
    if (cut < 0 && zevb::platform::HasDrivePrefix(path))
        return path.mid(2);
    return path.mid(cut + 1);
}

// ---- masks ---------------------------------------------------------------------------------------
// ---- filters -------------------------------------------------------------------------------------
TBackupFilterItem::TBackupFilterItem(QObject* parent)
    : TZEVXMLCollectionItem(parent), FMasks(new TZEVFileMaskCollection(this))
{
}

QString TBackupFilterItem::GetDescription() const
{
    // The underscore is needed because "and" is an operator word in C++.
    const QString and_ = QLatin1Char(' ') + ZEVTranslate("and") + QLatin1Char(' ');
    QStringList lines;
    if (MasksEnabled)
        lines << QStringLiteral("Mask: ") + FMasks->GetMasksText();
    if (AttributesEnabled) {
        // The order of this table is the order of the words in the text.
        const std::pair<bool, const char*> attributes[] = {
            {AttributeHidden, "Hidden"},       {AttributeReadOnly, "Read-only"},
            {AttributeSystem, "System"},       {AttributeCompressed, "Compressed"},
            {AttributeEncrypted, "Encrypted"}, {AttributeNotIndexed, "Not Indexed"},
            {AttributeOffline, "Offline"},     {AttributeTemporary, "Temporary"},
            {AttributeReparsePoint, "Reparse Point"}, {AttributeSparseFile, "Sparse File"},
        };
        QString text;
        for (const auto& [set, word] : attributes) {
            if (!set)
                continue;
            if (!text.isEmpty())
                text += QStringLiteral(" and ");
            text += QLatin1Char(' ') + QLatin1String(word);
        }
        lines << QStringLiteral("Attributes: ") + text;
    }
    if (DateFilterEnabled) {
        const QString dateModified = ZEVTranslate("Date modified");
        // Both date conditions share this lambda and DateFilterFixedDate, so they show two dates
        // or two day counts, never a mix.
        auto condition = [&](TZEVBValueRelationShip relation, int fileDate, int days) {
            return dateModified + QLatin1Char(' ') + RelationText(int(relation)) + QLatin1Char(' ')
                 + (DateFilterFixedDate ? FileDateText(fileDate)
                                        : QString::number(days) + QLatin1Char(' ') + ZEVTranslate("days"));
        };
        QString line = condition(DateFilter1RelationShip, DateFilter1FileDate, DateFilter1Days);
        if (DateFilter2Enabled)
            line += and_ + condition(DateFilter2RelationShip, DateFilter2FileDate, DateFilter2Days);
        lines << line;
    }
    // Sizes are described only for filters that take files; a folder filter with nothing but a
    // size condition ends with no lines and returns empty text.
    if (FilterFiles && SizeFilterEnabled) {
        const QString size = ZEVTranslate("Size");
        auto condition = [&](TZEVBValueRelationShip relation, qint64 bytes) {
            return size + QLatin1Char(' ') + RelationText(int(relation)) + QLatin1Char(' ')
                 + FormatFileSize(0, nullptr, bytes);
        };
        QString line = condition(SizeFilter1RelationShip, SizeFilter1Size);
        if (SizeFilter2Enabled)
            line += and_ + condition(SizeFilter2RelationShip, SizeFilter2Size);
        lines << line;
    }
    if (lines.isEmpty())
        return {};
    // FilterFolders is tested first, so a filter with both switches off still reads "Files".
    const QString kind = !FilterFolders ? QStringLiteral("Files")
                       : FilterFiles    ? QStringLiteral("Files and Folders")
                                        : QStringLiteral("Folders");
    return kind + QStringLiteral(":  ") + lines.join(QStringLiteral(" \r\n"));
}

TBackupFilterOptions::TBackupFilterOptions(QObject* parent)
    : TZEVXMLObject(parent),
      FIncludeFilters(new TBackupFilterCollection(this)),
      FExcludeFilters(new TBackupFilterCollection(this)),
      FExcludeFiles(new TZEVFileMaskCollection(this)),
      FExcludeFolders(new TZEVFileMaskCollection(this))
{
}

TBackupFilterItem* TBackupFilterOptions::GetFirstIncludeFilter()
{
    // Asking can change the collection: the added filter stays in it. FiltersEnabled is left as it
    // was.
    return FIncludeFilters->Count() ? FIncludeFilters->GetItem(0) : FIncludeFilters->Add();
}

TBackupFilterItem* TBackupFilterOptions::GetFirstExcludeFilter()
{
    return FExcludeFilters->Count() ? FExcludeFilters->GetItem(0) : FExcludeFilters->Add();
}

// ---- folder parameters ---------------------------------------------------------------------------
TZEVFolderParams::TZEVFolderParams(QObject* parent)
    : TZEVXMLObject(parent), FFilterOptions(new TBackupFilterOptions(this))
{
}

void TZEVFolderParams::SetPath(const QString& value)
{
    FPath = value;
    // Expanded once, without a profile. Installing another expander later does not refresh
    // RealPath; the path has to be set again.
    RealPath = ExpandProfileVariables(value, nullptr);
}

TZEVRemoteSourceParams::TZEVRemoteSourceParams(QObject* parent)
    : TZEVXMLObject(parent),
      FFilterOptions(new TBackupFilterOptions(this)),
      FConnectionParams(new TZEVFTPConnectionParams(this))
{
}
