#include "zacrypto.h"
#include "zakeyahead.h"
#include "ziparchiver.h"
#include "ziptestutil.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zakeyahead_test {

using namespace zevb::zip;
using ziptest::FailureLog;
using ziptest::Tree;
using ziptest::Win;

namespace {

class AesKeyLookAhead : public ziptest::FolderTest {
protected:
    // Adds the files of `folder` to the archive, AES-256 with the password.
    void Add(const QString& zip, const QString& folder, const QByteArray& password)
    {
        TZipArchiver a;
        a.SetFileName(Win(zip));
        a.SetBaseDir(Win(P(folder)));
        a.FileMasks() << "*.*";
        a.SetPassword(password);
        a.SetEncryptionMethod(caAES_256);
        a.SetCompressionMode(6);
        a.AddFiles();
        a.CloseArchive();
    }
    void PutFiles(const QString& folder, const QString& prefix, int count)
    {
        for (int i = 0; i < count; ++i)
            Put(QString("%1/%2%3.txt").arg(folder, prefix).arg(i, 3, 10, QChar('0')),
                ziptest::Text(100 + 37 * i));
    }
};

// The look-ahead on its own, over local headers at known places: material as the derivation
// gives it, and nothing for another salt, a passed entry or one taken before.
TEST_F(AesKeyLookAhead, MaterialOnlyForTheSaltAndPasswordOfTheEntry)
{
    QByteArray file;
    std::vector<TZAKeyLookAhead::Entry> entries;
    QList<QByteArray> salts;
    for (int i = 0; i < 6; ++i) {
        const int keyLength = i % 3 == 0 ? 16 : 32;
        entries.push_back({10 + 2 * i, file.size(), keyLength});
        QByteArray header(30, '\0');
        header[0] = 'P', header[1] = 'K', header[2] = 3, header[3] = 4;
        header[26] = char(i); // name length
        file += header + QByteArray(i, 'n');
        salts << QByteArray(keyLength / 2, char('a' + i));
        file += salts.last() + "vv";
    }
    ASSERT_TRUE(ziptest::WriteFile(P("h.bin"), file));
    const int fd = ::open(QFile::encodeName(P("h.bin")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto expected = [&](const QByteArray& password, int i) {
        return TPBKDF2(password, TAESCryptoTransform::Iterations, salts[i]).GetBytes(2 * entries[i].KeyLength + 2);
    };
    {
        TZAKeyLookAhead ahead(fd, entries, "one", 2, 3);
        ::close(fd); // the look-ahead keeps its own descriptor
        QByteArray material;
        ahead.WaitIdle();
        EXPECT_TRUE(ahead.Take(10, "one", salts[0], material));
        EXPECT_EQ(material, expected("one", 0));
        EXPECT_FALSE(ahead.Take(10, "one", salts[0], material)); // a retry derives itself
        EXPECT_FALSE(ahead.Take(12, "one", salts[0], material)); // a salt the entry does not have
        EXPECT_FALSE(ahead.Take(13, "one", salts[2], material)); // not in the list
        // Entry 14 passed; from 16 on another password: derived again with it (16 itself by
        // whoever gets to it first).
        material.clear();
        if (ahead.Take(16, "two", salts[3], material)) {
            EXPECT_EQ(material, expected("two", 3));
        }
        ahead.WaitIdle();
        EXPECT_TRUE(ahead.Take(18, "two", salts[4], material));
        EXPECT_EQ(material, expected("two", 4));
        EXPECT_TRUE(ahead.Take(20, "two", salts[5], material));
        EXPECT_EQ(material, expected("two", 5));
    }
}

// A password that does not fit one entry among many is asked for that entry, and for no other;
// the answer given then serves the entries after it as it always did.
TEST_F(AesKeyLookAhead, WrongPasswordOnALaterEntryIsAskedForThatEntry)
{
    PutFiles("a", "a", 40);
    Put("m/m-odd.txt", "another password");
    PutFiles("z", "z", 40);
    const QString zip = P("mixed.zip");
    Add(zip, "a", "one");
    Add(zip, "m", "two");
    Add(zip, "z", "one");
    QMap<QString, QByteArray> all = Tree(P("a"));
    all.insert(Tree(P("m")));
    all.insert(Tree(P("z")));

    struct Case {
        const char* name;
        QList<QByteArray> answers; // empty: skip the entry
        int askedCount;
    };
    const QList<Case> cases = {
        {"answered", {"two", "one"}, 2},
        {"skipped", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString to = P(QString("x-%1").arg(c.name));
        const qint64 derivedBefore = TZAKeyLookAhead::DerivedTotal();
        TZipArchiver r;
        r.SetFileName(Win(zip));
        r.SetPassword("one");
        r.SetBaseDir(Win(to));
        r.FileMasks() << "*";
        QStringList asked;
        QStringList order; // the entries as the run goes through them
        r.OnFileProgress = [&](TZABaseArchiver*, const QString& name, double, TZAProcessOperation,
                               TZAProgressPhase phase, bool&) {
            if (phase == ppStart)
                order << name;
        };
        r.OnPassword = [&](TZABaseArchiver*, const QString& name, QByteArray& password, bool& skip) {
            skip = c.answers.isEmpty();
            if (!skip)
                password = c.answers.value(asked.size());
            asked << name;
        };
        FailureLog failures;
        failures.Attach(r);
        r.OpenArchive();
        r.ExtractFiles();
        r.CloseArchive();
        // The odd entry, then (with its password now the run's) the entry after it.
        const qsizetype odd = order.indexOf("m-odd.txt");
        ASSERT_GT(odd, 30);
        EXPECT_EQ(asked, order.mid(odd, c.askedCount));
        EXPECT_TRUE(failures.entries.isEmpty());
        QMap<QString, QByteArray> want = all;
        if (c.answers.isEmpty())
            want.remove("m-odd.txt");
        EXPECT_EQ(Tree(to), want);
        if (TZAKeyLookAhead::WorkersForMachine() > 0) {
            EXPECT_GT(TZAKeyLookAhead::DerivedTotal(), derivedBefore); // the workers took part
        }
    }
}

// A cancelled extraction ends without deriving the keys of the rest: at most the window's worth
// past the entry where it stopped; it leaves the files before that entry and no temporaries,
// and a test of the archive after it derives what it needs again.
TEST_F(AesKeyLookAhead, CancelledExtractionStopsWithinTheWindow)
{
    PutFiles("src", "f", 300);
    const QString zip = P("many.zip");
    Add(zip, "src", "pw");
    const int workers = TZAKeyLookAhead::WorkersForMachine();
    const qint64 derivedBefore = TZAKeyLookAhead::DerivedTotal();

    TZipArchiver r;
    r.SetFileName(Win(zip));
    r.SetPassword("pw");
    r.SetBaseDir(Win(P("x")));
    r.FileMasks() << "*";
    QStringList started;
    r.OnFileProgress = [&](TZABaseArchiver*, const QString& name, double, TZAProcessOperation,
                           TZAProgressPhase phase, bool& cancel) {
        if (phase == ppStart) {
            started << name;
            cancel = started.size() == 20;
        }
    };
    r.OpenArchive();
    r.ExtractFiles();
    EXPECT_TRUE(r.Cancelled());
    EXPECT_LE(TZAKeyLookAhead::DerivedTotal() - derivedBefore, 19 + 17 * workers);

    const QMap<QString, QByteArray> left = Tree(P("x"));
    QMap<QString, QByteArray> want;
    for (const QString& name : started.mid(0, 19))
        want.insert(name, ziptest::ReadFile(P("src/" + name)));
    EXPECT_EQ(left, want);
    EXPECT_EQ(QDir(P("x")).entryList(QDir::Files | QDir::Hidden).size(), 19); // no temporaries

    // The same archiver tests every entry afterwards.
    r.OnFileProgress = nullptr;
    FailureLog failures;
    failures.Attach(r);
    r.TestFiles();
    EXPECT_FALSE(r.Cancelled());
    EXPECT_TRUE(failures.entries.isEmpty());
    r.CloseArchive();
}

} // namespace

} // namespace zakeyahead_test
