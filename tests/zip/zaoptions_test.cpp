/*
 * Checks the option types and naming helpers of the zip code without opening an archive: volume
 * number states, volume size limits, option defaults, volume file names and the mapping between
 * compression modes and levels. Volume numbers count from 0 while the numbers in file names count
 * from 1, and -1 stands for an unset number. The tests share no objects, but inside a test later
 * checks often build on state set by earlier ones. Only the probing test touches the disk.
 */
#include "zaoptions.h"
#include "zapaths.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zaoptions_test {

using namespace zevb::zip;

TEST(ZAVolumeNumberInfo, States)
{
    TZAVolumeNumberInfo info;
    EXPECT_EQ(info.Number, -1);
    EXPECT_EQ(info.LastNumber, -1);
    EXPECT_EQ(info.Kind, vkUnknown);
    EXPECT_FALSE(info.IsFirst());

    info.SetFirst();
    EXPECT_TRUE(info.IsFirst());
    EXPECT_EQ(info.Kind, vkFirst);

    // LastNumber has to be set before SetLast, which takes its number from it: Number goes from 2
    // to 4 here.
    info.LastNumber = 4;
    info.SetNumber(2);
    EXPECT_FALSE(info.IsLast());
    EXPECT_EQ(info.Kind, vkNumbered);
    info.SetLast();
    EXPECT_EQ(info.Number, 4);
    EXPECT_TRUE(info.IsLast());

    // LastNumber stays -1, so the kind alone decides. Two last volumes also match although their
    // numbers, 7 and 4, differ.
    TZAVolumeNumberInfo unknownLast;
    unknownLast.Kind = vkLast;
    unknownLast.Number = 7;
    EXPECT_TRUE(unknownLast.IsLast()); // last number unknown, kind last
    EXPECT_TRUE(unknownLast.SameVolume(info));

    TZAVolumeNumberInfo a, b;
    a.SetNumber(3);
    b.SetNumber(3);
    EXPECT_TRUE(a.SameVolume(b));
    b.SetNumber(5);
    EXPECT_FALSE(a.SameVolume(b));
    a.SetFirst();
    b.SetFirst();
    EXPECT_TRUE(a.SameVolume(b));
}

TEST(ZASpanningOptions, SizeLimits)
{
    TZASpanningOptions options;
    EXPECT_FALSE(options.AdvancedNaming());
    EXPECT_EQ(options.FirstVolumeSize(), 0);
    EXPECT_EQ(options.VolumeSize(), vsAutoDetect);

    // Sizes below 65536 are raised to it; 65537 is kept as it is, so there is no rounding to a
    // multiple. The vsCustom row below relies on this value.
    options.SetCustomVolumeSize(1000);
    EXPECT_EQ(options.CustomVolumeSize(), 65536);
    options.SetCustomVolumeSize(65537);
    EXPECT_EQ(options.CustomVolumeSize(), 65537);

    TZAVolumeNumberInfo first, second;
    first.SetFirst();
    second.SetNumber(1);
    // The MB sizes count 1048576 bytes each, so 4700 MB is 4928307200, which needs 64 bits.
    // Auto-detect has no fixed limit and gives -1. While FirstVolumeSize is 0, the first volume
    // gets the same limit as the others.
    const struct { TZAVolumeSize size; int64_t limit; } table[] = {
        {vsAutoDetect, -1},       {vsCustom, 65537},        {vs1_44MB, 1457664},     {vs100MB, 104857600},
        {vs200MB, 209715200},     {vs250MB, 262144000},     {vs600MB, 629145600},    {vs650MB, 681574400},
        {vs700MB, 734003200},     {vs4700MB, 4928307200LL},
    };
    for (const auto& row : table) {
        options.SetVolumeSize(row.size);
        EXPECT_EQ(options.VolumeSizeLimit(second), row.limit) << row.size;
        EXPECT_EQ(options.VolumeSizeLimit(first), row.limit) << row.size;
    }
    // The loop left vs4700MB selected, so the second volume keeps that limit; a first volume size
    // of its own overrides it for the first volume only.
    options.SetFirstVolumeSize(100000);
    EXPECT_EQ(options.VolumeSizeLimit(first), 100000);
    EXPECT_EQ(options.VolumeSizeLimit(second), 4928307200LL);

    TZASpanningOptions copy;
    copy.Assign(options);
    EXPECT_EQ(copy.FirstVolumeSize(), 100000);
    EXPECT_EQ(copy.CustomVolumeSize(), 65537);
    EXPECT_EQ(copy.VolumeSize(), vs4700MB);
}

TEST(ZAOptions, Defaults)
{
    const TZAOptions o;
    EXPECT_EQ(o.StorePath, spRelativePath);
    EXPECT_TRUE(o.Recurse);
    EXPECT_EQ(o.ShareMode, smShareDenyNone);
    EXPECT_EQ(int(o.ShareMode), 64);
    EXPECT_EQ(o.OverwriteMode, omAlways);
    EXPECT_TRUE(o.CreateDirs && o.ReplaceReadOnly && o.SetAttributes && o.FlushBuffers && o.OEMFileNames);
    EXPECT_EQ(o.SearchAttr, 0x28BF);
}

TEST(ZAVolumeNames, Table)
{
    const QString x = QStringLiteral("C:\\t\\x.zip");
    const QString sfx = QStringLiteral("C:\\t\\x.exe");
    struct Case { QString name; int number; TZASpanningMode mode; bool advanced; bool selfExtracting; const char* expected; };
    // Two digits are a minimum width: number 99 gives z100. A self-extracting split set has the
    // exe as volume 0 and continues with z02. Plain spanning uses one name for every number. The
    // last two rows show that a dot in a folder is not taken for an extension and that brackets
    // are literal.
    const Case cases[] = {
        {x, 0, smSplitting, false, false, "C:\\t\\x.z01"},
        {x, 1, smSplitting, false, false, "C:\\t\\x.z02"},
        {x, 99, smSplitting, false, false, "C:\\t\\x.z100"},
        {x, -1, smSplitting, false, false, "C:\\t\\x.zip"},
        {x, 0, smSplitting, true, false, "C:\\t\\x_001.zip"},
        {x, 1, smSplitting, true, false, "C:\\t\\x_002.zip"},
        {x, -1, smSplitting, true, false, "C:\\t\\x.zip"},
        {sfx, 0, smSplitting, false, true, "C:\\t\\x.exe"},
        {sfx, 1, smSplitting, false, true, "C:\\t\\x.z02"},
        {sfx, -1, smSplitting, false, true, "C:\\t\\x.ZIP"},
        {x, 3, smSpanning, false, false, "C:\\t\\x.zip"},
        {x, 3, smSpanning, true, false, "C:\\t\\x_004.zip"},
        {x, 0, smSpanning, false, true, "C:\\t\\x.exe"},
        {x, 3, smSpanning, true, true, "C:\\t\\x_004.exe"},
        {x, -1, smSpanning, true, false, "C:\\t\\x.zip"},
        {x, 2, smNone, false, false, "C:\\t\\x.zip"},
        {QStringLiteral("C:\\a.b\\noext"), 0, smSplitting, false, false, "C:\\a.b\\noext.z01"},
        {QStringLiteral("C:\\t\\x[2].zip"), 1, smSplitting, false, false, "C:\\t\\x[2].z02"},
    };
    // The third argument turns probing off, so these paths need not exist.
    for (const Case& c : cases)
        EXPECT_EQ(GetVolumeFileName(c.name, c.number, false, c.mode, c.advanced, c.selfExtracting), QString::fromLatin1(c.expected))
            << c.name.toStdString() << " " << c.number;

    EXPECT_TRUE(IsSelfExtractingName(QStringLiteral("C:\\x.EXE")));
    EXPECT_FALSE(IsSelfExtractingName(QStringLiteral("C:\\x.exe\\y.zip")));
}

TEST(ZAVolumeNames, ProbingFindsOtherNamingAndOtherCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto touch = [&](const char* name) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch("x.Z01");      // upper case, as other tools may name them
    touch("y_002.zip");  // spanned with advanced naming
    const QString folder = zevb::platform::WindowsPath(dir.path()) + QLatin1Char('\\');

    // Probing returns the name as it is on disk; without it the lower-case name is built.
    EXPECT_EQ(GetVolumeFileName(folder + "x.zip", 0, true, smSplitting, false, false), folder + "x.Z01");
    EXPECT_EQ(GetVolumeFileName(folder + "x.zip", 0, false, smSplitting, false, false), folder + "x.z01");
    // Nothing to find: the expected name stays.
    EXPECT_EQ(GetVolumeFileName(folder + "x.zip", 1, true, smSplitting, false, false), folder + "x.z02");

    EXPECT_EQ(GetVolumeFileName(folder + "y.zip", 1, true, smSpanning, false, false), folder + "y_002.zip");
    EXPECT_EQ(GetVolumeFileName(folder + "Y.ZIP", 1, true, smSpanning, false, false), folder + "y_002.zip");
    // Volume 2 would be y_003.zip, which does not exist, so the plain name stays; with advanced
    // naming the numbered name is given even so.
    EXPECT_EQ(GetVolumeFileName(folder + "y.zip", 2, true, smSpanning, false, false), folder + "y.zip");
    EXPECT_EQ(GetVolumeFileName(folder + "y.zip", 2, true, smSpanning, true, false), folder + "y_003.zip");
}

TEST(ZALevels, Helpers)
{
    const TZACompressionLevel levels[10] = {clNone, clFastest, clFastest, clFastest, clNormal,
                                            clNormal, clNormal, clMax, clMax, clMax};
    // Header bytes change at other modes than the levels do: mode 3 is clFastest but shares 0x5E
    // with mode 4, and mode 0 has the byte of the maximum modes. Zlib wants both bytes, read as
    // one big-endian number, to divide by 31: 0x789C is 30876, or 31 * 996.
    const uint8_t second[10] = {0xDA, 0x01, 0x01, 0x5E, 0x5E, 0x9C, 0x9C, 0xDA, 0xDA, 0xDA};
    for (int mode = 0; mode <= 9; ++mode) {
        EXPECT_EQ(CompressionLevelOfMode(mode), levels[mode]) << mode;
        // Cleared for each mode, so bytes left from the previous one cannot pass the check.
        uint8_t header[2] = {0, 0};
        ZlibHeaderOfLevel(mode, header);
        EXPECT_EQ(header[0], 0x78);
        EXPECT_EQ(header[1], second[mode]) << mode;
    }
    // Not an exact inverse: modes 4 to 6 all become clNormal, which gives back 6.
    EXPECT_EQ(CompressionModeOfLevel(clNone), 0);
    EXPECT_EQ(CompressionModeOfLevel(clFastest), 1);
    EXPECT_EQ(CompressionModeOfLevel(clNormal), 6);
    EXPECT_EQ(CompressionModeOfLevel(clMax), 9);
}

} // namespace zaoptions_test
