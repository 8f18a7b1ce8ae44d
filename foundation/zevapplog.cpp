/*
 * Keeps the lines of a program run in memory and passes them on to a tree model, a growing file,
 * standard error and syslog. Add stamps a line with the time, gives it to the attached tree
 * through AddToTree and then to AddTextLine, which stores it and calls WriteToFile. ReportEvent is
 * a separate path that reaches syslog alone. FLock guards the stored lines, the tree pointer and
 * the event log, while FFileLock guards the open file; FLock is let go before file work begins.
 * Saving rewrites a whole file from a copy of the lines.
 */
#include "zevapplog.h"

#include "paths.h"
#include "shownpaths.h"
#include "zevapplicationinfo.h"
#include "zevsafefile.h"

#include <QFile>
#include <QLocale>
#include <QMetaObject>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

QString DefaultDateTimeText(const QDateTime& value)
{
    const QLocale loc;
    QString timeFormat = loc.timeFormat(QLocale::LongFormat);
    // the long time without the time zone
    timeFormat.remove(QLatin1Char('t'));
    // Taking out the zone letter leaves the blank beside it: "HH:mm:ss t" becomes "HH:mm:ss " and,
    // trimmed, "HH:mm:ss".
    timeFormat = timeFormat.trimmed();
    return loc.toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ') + value.time().toString(timeFormat);
}

// ---- log tree -----------------------------------------------------------------------------

TZEVLogTreeModel::TZEVLogTreeModel(QObject* parent) : QAbstractListModel(parent) {}

int TZEVLogTreeModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : int(FNodes.size());
}

QVariant TZEVLogTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= FNodes.size() || index.column() != 0)
        return {};
    const TZEVLogNode& n = FNodes.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return zevb::platform::ShownText(n.Text); // paths as a person reads them
    case ImageIndexRole: return n.ImageIndex;
    case LevelRole: return int(n.Level);
    case StyleRole: return int(n.Style);
    case ColourRole: return n.Colour;
    case TextColourRole: return int(TextColour(n.Level, n.Style));
    case BoldRole: return IsBold(n.Level, n.Style);
    case TagRole: return QVariant::fromValue(quintptr(n.Tag));
    default: return {};
    }
}

QHash<int, QByteArray> TZEVLogTreeModel::roleNames() const
{
    // The base names stay in the map, so views can still ask for the display text by name.
    QHash<int, QByteArray> r = QAbstractListModel::roleNames();
    r.insert(ImageIndexRole, "imageIndex");
    r.insert(LevelRole, "level");
    r.insert(StyleRole, "style");
    r.insert(ColourRole, "colour");
    r.insert(TextColourRole, "textColour");
    r.insert(BoldRole, "bold");
    r.insert(TagRole, "tag");
    return r;
}

void TZEVLogTreeModel::AppendNode(const TZEVLogNode& node)
{
    // The new row's number is the count before the append: with 5 nodes, row 5 is both first and
    // last of the inserted range. The append must stand between the begin and end calls, or views
    // lose step with the model.
    const int row = int(FNodes.size());
    beginInsertRows(QModelIndex(), row, row);
    FNodes.append(node);
    endInsertRows();
}

void TZEVLogTreeModel::Clear()
{
    beginResetModel();
    FNodes.clear();
    endResetModel();
}

TZEVLogTextColour TZEVLogTreeModel::TextColour(int level, int style)
{
    // The level wins over the style: an error with style 1 is red, not blue, and IsBold refuses it
    // bold too.
    if (level == 2)
        return lcRed;
    switch (style) {
    case 0: return lcWindowText;
    case 1: return lcBlue;
    case 2: return lcGrey;
    case 3: return lcTeal;
    default: return lcCustom;
    }
}

// ---- system log -----------------------------------------------------------------------------

TZEVNTEventLog::TZEVNTEventLog()
{
    SetAppName(QString());
}

namespace {
// syslog keeps the pointer it was opened with: the name lives here, for the whole process.
QMutex gSyslogLock;
QByteArray gSyslogIdent;
// The instance that opened syslog last, or null; read and changed under gSyslogLock.
const TZEVNTEventLog* gSyslogOwner = nullptr;
} // namespace

TZEVNTEventLog::~TZEVNTEventLog()
{
    QMutexLocker lock(&gSyslogLock);
    // An instance whose place a later Open has taken must not close the connection, which now
    // belongs to the newer one.
    if (gSyslogOwner == this) {
        closelog();
        gSyslogOwner = nullptr;
    }
}

void TZEVNTEventLog::SetAppName(const QString& value)
{
    FAppName = value.isEmpty() ? QStringLiteral("<AppName>") : value;
}

void TZEVNTEventLog::RegisterSource() {}

void TZEVNTEventLog::Open()
{
    RegisterSource();
    QMutexLocker lock(&gSyslogLock);
    // Must come before gSyslogIdent is assigned, because syslog still points into the old name's
    // buffer. An instance opened earlier stays enabled, and its reports then go out under the new
    // name.
    if (gSyslogOwner)
        closelog();
    gSyslogIdent = FAppName.toUtf8();
    openlog(gSyslogIdent.constData(), LOG_PID, LOG_USER);
    gSyslogOwner = this;
    FEnabled = true;
}

void TZEVNTEventLog::Report(int priority, const QString& text)
{
    // The text is passed as an argument and not as the format, so a "%" in it is logged as it
    // stands.
    if (FEnabled)
        syslog(priority, "%s", text.toUtf8().constData());
}

void TZEVNTEventLog::LogInformation(const QString& text)
{
    Report(LOG_INFO, text);
}

void TZEVNTEventLog::LogWarning(const QString& text)
{
    Report(LOG_WARNING, text);
}

void TZEVNTEventLog::LogError(const QString& text)
{
    Report(LOG_ERR, text);
}

// ---- application log ------------------------------------------------------------------------

TZEVApplog::TZEVApplog(TZEVApplicationInfo* appInfo, const QString& fileName) : FAppInfo(appInfo)
{
    Q_UNUSED(fileName);
}

TZEVApplog::~TZEVApplog()
{
    CloseFile();
}

// Shorter tags are padded so that the texts of all lines begin in the same column; an unlisted
// level gives 11 blanks.
QString TZEVApplog::LevelTag(int level)
{
    switch (level) {
    case 0: return QStringLiteral("INFO       ");
    case 1: return QStringLiteral("WARNING    ");
    case 2: return QStringLiteral("ERROR      ");
    case 6: return QStringLiteral("[D] INFO   ");
    case 7: return QStringLiteral("[D] WARNING");
    case 8: return QStringLiteral("[D] ERROR  ");
    default: return QString(11, QLatin1Char(' '));
    }
}

bool TZEVApplog::OpenEventLog()
{
    QMutexLocker lock(&FLock);
    try {
        auto log = std::make_unique<TZEVNTEventLog>();
        log->SetAppName(FAppInfo ? FAppInfo->ProductName : QString());
        log->Open();
        // The new log is already open here. The move destroys the previous one, whose destructor
        // finds that it is no longer the owner and leaves syslog open.
        FEventLog = std::move(log);
        return true;
    } catch (...) {
        FEventLog.reset();
        return false;
    }
}

void TZEVApplog::AttachTree(TZEVLogTreeModel* tree)
{
    QMutexLocker lock(&FLock);
    FTree = tree;
}

void TZEVApplog::Add(const QString& text, int level, void* tag)
{
    // Built once, so tree and text log show the same time. An empty text stays empty and makes a
    // line without a time.
    const QString line = text.isEmpty() ? text : DefaultDateTimeText() + QLatin1String(" - ") + text;
    TZEVLogTreeModel* tree;
    {
        // Only the pointer is read under FLock. AddToTree and AddTextLine lock it themselves, and
        // as it is not recursive, holding it across those calls would deadlock.
        QMutexLocker lock(&FLock);
        tree = FTree;
    }
    if (tree)
        AddToTree(tree, line, tag, 0, level);
    AddTextLine(line, level);
}

void TZEVApplog::AddTextLine(const QString& text, int level)
{
    QMutexLocker lock(&FLock);
    FLines.append(LevelTag(level) + QLatin1String(" - ") + text);
    // Copied before trimming and unlocking, since other threads may change FLines once the lock is
    // free. With a limit of 3, a fourth line drops the first.
    const QString line = FLines.last();
    while (FLineLimit > 0 && FLines.size() > FLineLimit)
        FLines.removeFirst();
    // The lock must be free before WriteToFile, because the function that opens a new file may
    // itself log and come back here.
    lock.unlock();
    WriteToFile(line, level);
}

void TZEVApplog::AppendToFiles(const std::function<int()>& nextFile)
{
    // Nothing is opened yet: the next line does that. A file already open stays in use until the
    // day changes.
    QMutexLocker lock(&FFileLock);
    FNextFile = nextFile;
}

void TZEVApplog::CloseFile()
{
    QMutexLocker lock(&FFileLock);
    FNextFile = nullptr;
    if (FFile >= 0)
        ::close(FFile);
    FFile = -1;
}

void TZEVApplog::WriteToFile(const QString& line, int level)
{
    QMutexLocker lock(&FFileLock);
    // FNextFile may log on this same thread. The recursive lock lets that call in, and FOpening
    // turns it back before it asks for a file again; its line is kept in FLines but not written.
    if (!FNextFile || FOpening)
        return;
    // A person reads the file and the journal: paths are POSIX.
    const QString shown = zevb::platform::ShownText(line);
    if (level == 1 || level == 2 || level == 7 || level == 8)
        std::fprintf(stderr, "%s\n", shown.toUtf8().constData());
    const QDate today = QDate::currentDate();
    // While no file is open, each new line tries again to get one.
    if (FFile < 0 || today != FFileDate) {
        FOpening = true;
        const int fd = FNextFile();
        FOpening = false;
        if (fd < 0 && FFile >= 0 && today != FFileDate) {
            FFileDate = today; // keep the old file rather than lose lines; try again tomorrow
        } else if (fd >= 0) {
            // The old file is closed only once its successor is in hand.
            if (FFile >= 0)
                ::close(FFile);
            FFile = fd;
            FFileDate = today;
        }
    }
    if (FFile < 0)
        return;
    const QByteArray data = shown.toUtf8() + "\r\n";
    qsizetype done = 0;
    // A write may take only part of the data: if 60 of 100 bytes go out, the next call starts at
    // byte 60.
    while (done < data.size()) {
        const ssize_t n = ::write(FFile, data.constData() + done, size_t(data.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
}

void TZEVApplog::SetLineLimit(int count)
{
    QMutexLocker lock(&FLock);
    FLineLimit = count;
    // A lower limit takes effect at once, not at the next line; zero or less keeps everything.
    while (FLineLimit > 0 && FLines.size() > FLineLimit)
        FLines.removeFirst();
}

void TZEVApplog::AddToTree(TZEVLogTreeModel* tree, const QString& text, void* tag, int style, int level)
{
    if (!tree || (level >= 6 && level <= 8))
        return;
    TZEVLogNode node;
    node.Text = text;
    node.Level = uint8_t(level);
    node.Style = uint8_t(style);
    node.Tag = tag;
    // Tested on the int, not on the narrowed node.Level, where -1 would be stored as 255.
    node.ImageIndex = (level >= 0 && level <= 2) ? level : -1;
    bool own;
    {
        QMutexLocker lock(&FLock);
        // Only the attached tree is asked to scroll; other trees just get the row.
        own = (tree == FTree);
    }
    // The append may run later from the event loop, so it carries copies of the node and flag and
    // a pointer that turns null if the tree is deleted.
    QPointer<TZEVLogTreeModel> target(tree);
    auto append = [target, node, own] {
        if (!target)
            return;
        target->AppendNode(node);
        if (own)
            emit target->ScrollToLastRequested();
    };
    // The model may change only on its own thread. A caller on that thread finds the row there on
    // return; from another thread it arrives later.
    if (QThread::currentThread() == tree->thread())
        append();
    else
        QMetaObject::invokeMethod(tree, append, Qt::QueuedConnection);
}

void TZEVApplog::TreeToStrings(const TZEVLogTreeModel* tree, QStringList& lines) const
{
    // Adds to what lines already holds. The tree is read without a lock, so call this on the
    // tree's thread.
    if (!tree)
        return;
    for (int i = 0; i < tree->Count(); ++i)
        lines.append(tree->Node(i).Text);
}

static bool WriteLogLines(const QStringList& lines, const QString& fileName, bool append)
{
    const QString path = zevb::platform::NativePath(fileName);
    if (path.isEmpty())
        return false;
    QByteArray data;
    if (append) {
        // The file itself, never what a link at its name leads to; anything but a regular file
        // there is never replaced by one without what it held.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Only a missing file counts as empty. A link fails to open because of O_NOFOLLOW and ends
        // here, and O_NONBLOCK keeps a pipe at that name from holding up the call.
        if (fd < 0 && errno != ENOENT)
            return false;
        if (fd >= 0) {
            struct stat st {};
            QFile old;
            // Once opened, old closes the descriptor itself; when a check fails, it is closed by
            // hand below.
            const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                              && old.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
            if (!read) {
                ::close(fd);
                return false;
            }
            data = old.readAll();
        }
    }
    // A log file is read by a person: its paths are POSIX.
    for (const QString& l : lines) {
        data += zevb::platform::ShownText(l).toUtf8();
        data += "\r\n";
    }
    return TZEVSafeFile::WriteFile(path, data);
}

bool SaveLogLines(const QStringList& lines, const QString& fileName)
{
    return WriteLogLines(lines, fileName, false);
}

bool AppendLogLines(const QStringList& lines, const QString& fileName)
{
    return WriteLogLines(lines, fileName, true);
}

bool TZEVApplog::SaveTextLog(const QString& fileName) const
{
    // Lines returns a copy, so other threads can go on logging while the file is written.
    return SaveLogLines(Lines(), fileName);
}

bool TZEVApplog::SaveTreeLog(const TZEVLogTreeModel* tree, const QString& fileName) const
{
    if (!tree)
        return false;
    QStringList lines;
    TreeToStrings(tree, lines);
    return SaveLogLines(lines, fileName);
}

void TZEVApplog::ReportEvent(const QString& text, int level)
{
    QMutexLocker lock(&FLock);
    if (!FEventLog || !FEventLog->Enabled())
        return;
    // Levels other than 0 to 2, the debug ones included, are not reported.
    switch (level) {
    case 0: FEventLog->LogInformation(text); break;
    case 1: FEventLog->LogWarning(text); break;
    case 2: FEventLog->LogError(text); break;
    default: break;
    }
}

QStringList TZEVApplog::Lines() const
{
    QMutexLocker lock(&FLock);
    return FLines;
}
