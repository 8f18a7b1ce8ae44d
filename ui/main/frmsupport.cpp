/*
 * Collects facts about the program, the system and the folders in use as text lines, and shows
 * them in a box from which they can be copied. SupportLines is static and needs no dialog; it
 * reads the global application info, work settings and profile list, each of which may be missing.
 * The constructor fills the box once, and Text and the copy button read back from it.
 */
#include "frmsupport.h"

#include "backupsetsmanager.h"
#include "ui_frmsupport.h"

#include "foundation/zevapplicationinfo.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "foundation/zevcommonfiles.h"
#include "foundation/zevcommonproc.h"
#include "platform/paths.h"
#include "platform/shownpaths.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QScrollBar>

namespace pf = zevb::platform;

namespace {

QString WithSeparators(int64_t value)
{
    QString digits = QString::number(value);
    // Works from the right so that the positions still to come stay valid: 1234567 becomes
    // 1234,567 and then 1,234,567. Up to three digits insert nothing.
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

// The text up to and including its last path separator.
QString FolderPart(const QString& path)
{
    // Both kinds of separator count, whichever comes last; with neither, both searches give -1 and
    // the result is empty.
    const int slash = int(qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))));
    return slash < 0 ? QString() : path.left(slash + 1);
}

} // namespace

void CopyTextToClipboard(const QString& text)
{
    QApplication::clipboard()->setText(text);
}

QString TfrmSupport::FileStamp(const QString& path)
{
    // The size 1234567 with the checksum AB12 gives 1,234,567/0000AB12.
    return WithSeparators(FileSizeOf(path)) + QLatin1Char('/') +
           QStringLiteral("%1").arg(FileCRC32Long(path), 8, 16, QLatin1Char('0')).toUpper();
}

QStringList TfrmSupport::SupportLines()
{
    const TZEVApplicationInfo* info = GlobalAppInfo();
    const QString exe = info && !info->ExeName.isEmpty() ? info->ExeName : QCoreApplication::applicationFilePath();
    const QString folder = QFileInfo(exe).absolutePath() + QLatin1Char('/');
    const TZEVBWorkSettings* work = GlobalWorkSettings();
    QStringList lines;
    lines << (info ? info->GetDisplayName() : AppProductName()) << QString();
    lines << QStringLiteral("Executable: ") + exe + QStringLiteral(" (") + FileStamp(exe) + QLatin1Char(')');
    lines << QStringLiteral("Service: zevbservice (") + FileStamp(folder + QStringLiteral("zevbservice")) +
                 QLatin1Char(')');
    lines << QStringLiteral("Operating system: ") + GetWindowsVersionText() << QString();
    // Without work settings the label stays with an empty value, so the layout of the text is the
    // same. FolderPart keeps a path that ends in a separator whole and cuts the last component
    // from any other.
    lines << QStringLiteral("Settings folder: ") + (work ? pf::ShownPath(FolderPart(work->FileName)) : QString());
    lines << QStringLiteral("Profiles folder: ") + (work ? pf::ShownPath(FolderPart(work->optProfilesPath)) : QString());
    lines << QStringLiteral("Temporary folder: ") + (work ? pf::ShownPath(FolderPart(work->TempFolder)) : QString());
    if (const TBackupSetsManager* list = GlobalBackupSetsManager())
        lines << QStringLiteral("Registered profiles: ") + QString::number(list->Profiles().size());
    return lines;
}

TfrmSupport::TfrmSupport(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmSupport)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    setWindowTitle(ZEVTranslate("Support Information"));
    ui->memInfo->setPlainText(SupportLines().join(QLatin1Char('\n')));
    ui->memInfo->verticalScrollBar()->setValue(0);
    const QFontMetrics fm(ui->memInfo->font());
    // Room for about 80 characters by 13 lines; SupportLines gives at most ten.
    ui->memInfo->setMinimumSize(fm.averageCharWidth() * 80, fm.height() * 13);
    connect(ui->btnCopy, &QPushButton::clicked, this, [this] {
        // The selection shows the user what was copied; the clipboard text is read from the whole
        // box.
        ui->memInfo->selectAll();
        CopyTextToClipboard(ui->memInfo->toPlainText());
    });
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmSupport::~TfrmSupport()
{
    delete ui;
}

QString TfrmSupport::Text() const
{
    return ui->memInfo->toPlainText();
}
