// Paths as a person reads them: POSIX in the progress window's current-file line and log, the
// log views, the profile wizard's summary and Support Information, for names with blanks,
// non-ASCII letters and deep folders; the stored forms keep the Windows form.
#include "editorrunners.h"
#include "frmbackupprogress.h"
#include "frmproperties.h"
#include "frmsupport.h"
#include "programharness.h"
#include "zevbglobals.h"

#include "foundation/zevapplog.h"
#include "foundation/zevbjobowner.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "profile/backupset.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace shownpaths_test {

namespace pf = zevb::platform;

namespace {

const char* const kNames[] = {"/data/with blanks/file 1.txt", "/data/Ünïcödé €/naïve.txt",
                              "/data/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/deep.bin"};

TEST(ShownPaths, ProgressWindowShowsTheCurrentFileAndItsLogInPosixForm)
{
    TfrmBackupProgress window;
    TZEVLogTreeModel log;
    window.SetLogModel(&log);
    for (const char* name : kNames) {
        const QString posix = QString::fromUtf8(name);
        const QString windows = pf::WindowsPath(posix);
        ASSERT_TRUE(windows.startsWith("C:\\")) << name;
        TZEVJobProgress progress;
        progress.CurrentItem = windows;
        window.ShowJobEvent(jeCurrentItem, progress, QString());
        EXPECT_EQ(window.findChild<QLabel*>("lblCurrentFile")->text(), posix);
        TZEVLogNode line;
        line.Text = "Adding: " + windows;
        log.AppendNode(line);
        // The view shows the POSIX form; the record keeps what the job wrote.
        EXPECT_EQ(log.index(log.Count() - 1, 0).data().toString(), "Adding: " + posix);
        EXPECT_EQ(log.Node(log.Count() - 1).Text, "Adding: " + windows);
    }
}

TEST(ShownPaths, WizardSummaryAndSupportInformationShowPosixPaths)
{
    TZEVBProgramHarness h;
    ASSERT_NE(h.Start(), nullptr);
    InstallProfileEditor();
    for (const QString& line : TfrmSupport::SupportLines()) {
        if (line.contains("folder:")) {
            EXPECT_TRUE(line.contains(": /") && !line.contains('\\')) << line.toStdString();
        }
    }
    const QString target = QString::fromUtf8(kNames[1]).section('/', 0, -2) + "/";
    QString summary;
    h.OnDialog(QStringLiteral("frmProperties"), [&](QDialog* d) {
        auto* f = static_cast<TfrmProperties*>(d);
        // Typed in the Destination page as a person types it; the summary reads it back.
        d->findChild<QLineEdit*>("edTargetDir")->setText(target);
        f->RefreshSummary();
        EXPECT_EQ(f->WorkingCopy()->GetTargetDir(), pf::WindowsPath(target)); // stored in Windows form
        summary = d->findChild<QPlainTextEdit*>("memSummary")->toPlainText();
        d->reject();
    });
    TZEVBNewProfileResult made;
    DialogRunners().NewProfile(QString(), zvbdefs::bsBackup, false, made);
    EXPECT_TRUE(summary.contains(target)) << summary.toStdString();
    EXPECT_FALSE(summary.contains("C:\\")) << summary.toStdString();
    ASSERT_TRUE(h.Exit());
}

} // namespace

} // namespace shownpaths_test
