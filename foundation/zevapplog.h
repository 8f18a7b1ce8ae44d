// The application log: every line of the program run kept as text (saved at the end of the
// run), optionally shown in a log tree, and chosen events reported to the system log.
#pragma once
#include <QAbstractListModel>
#include <QDateTime>
#include <QMutex>
#include <QRecursiveMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class TZEVApplicationInfo;

// The current date and time as log lines and mails show them: the locale's short date and
// long time.
QString DefaultDateTimeText(const QDateTime& value = QDateTime::currentDateTime());

// How a log tree line is painted (when not selected).
enum TZEVLogTextColour { lcWindowText, lcRed, lcBlue, lcGrey, lcTeal, lcCustom };

// One line of a log tree.
struct TZEVLogNode {
    QString Text;
    uint32_t Reserved = 0;
    uint8_t Level = 0;
    uint8_t Style = 0;
    int32_t ImageIndex = -1; // 0, 1, 2 for levels 0, 1, 2, else -1
    uint32_t Colour = 0;     // 0xRRGGBB, used for styles above 3
    void* Tag = nullptr;     // the caller's user data, not owned
};

// A log tree: a flat list of root lines that views show. Lives on and is touched by the GUI
// thread (lines added from another thread are queued to it).
class TZEVLogTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        ImageIndexRole = Qt::UserRole + 1,
        LevelRole,
        StyleRole,
        ColourRole,     // the node's own colour (0xRRGGBB)
        TextColourRole, // TZEVLogTextColour
        BoldRole,
        TagRole,        // the user data as quintptr
    };

    explicit TZEVLogTreeModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void AppendNode(const TZEVLogNode& node);
    const TZEVLogNode& Node(int row) const { return FNodes.at(row); }
    int Count() const { return int(FNodes.size()); }
    void Clear();

    // The paint rule of the log trees: an error line red, else by style (0 window text,
    // 1 blue and bold, 2 grey, 3 teal, any other the node's colour).
    static TZEVLogTextColour TextColour(int level, int style);
    static bool IsBold(int level, int style) { return level != 2 && style == 1; }

signals:
    // Asks the views of this tree to scroll to the last line.
    void ScrollToLastRequested();

private:
    QList<TZEVLogNode> FNodes;
};

class ENTLogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reports events to the system log (syslog) under AppName. The process has one system-log
// name: the instance opened last sets it.
class TZEVNTEventLog {
public:
    TZEVNTEventLog();
    ~TZEVNTEventLog();
    TZEVNTEventLog(const TZEVNTEventLog&) = delete;
    TZEVNTEventLog& operator=(const TZEVNTEventLog&) = delete;

    bool Enabled() const { return FEnabled; }
    QString AppName() const { return FAppName; }
    void SetAppName(const QString& value); // empty gives "<AppName>"
    void Open();                           // opens the system log under AppName; sets Enabled
    void RegisterSource();                 // nothing to register with syslog
    void LogInformation(const QString& text);
    void LogWarning(const QString& text);
    void LogError(const QString& text);

private:
    bool FEnabled = false;
    QString FAppName;
    void Report(int priority, const QString& text);
};

// Saves lines as a log text file: UTF-8 with CR LF line ends, replaced atomically; the file
// name in Windows form. The form every log text file of the suite has.
bool SaveLogLines(const QStringList& lines, const QString& fileName);
// The same, after what the file holds already (a file that is not there is made).
bool AppendLogLines(const QStringList& lines, const QString& fileName);

// Thread-safe: any thread may add lines and save.
class TZEVApplog {
public:
    // fileName is accepted and not used.
    TZEVApplog(TZEVApplicationInfo* appInfo, const QString& fileName = QString());
    ~TZEVApplog();
    TZEVApplog(const TZEVApplog&) = delete;
    TZEVApplog& operator=(const TZEVApplog&) = delete;

    bool OpenEventLog();
    void AttachTree(TZEVLogTreeModel* tree);
    TZEVLogTreeModel* Tree() const { return FTree; }

    // level: 0 information, 1 warning, 2 error, 6-8 their debug forms (text log only), any
    // other value a plain line. A non-empty text gets the date-time prefix.
    void Add(const QString& text, int level, void* tag = nullptr);
    void AddTextLine(const QString& text, int level);
    void AddToTree(TZEVLogTreeModel* tree, const QString& text, void* tag, int style, int level);

    void TreeToStrings(const TZEVLogTreeModel* tree, QStringList& lines) const;
    // The files are UTF-8 with CR LF line ends, replaced atomically; file names in Windows form.
    bool SaveTextLog(const QString& fileName) const;
    bool SaveTreeLog(const TZEVLogTreeModel* tree, const QString& fileName) const;
    void ReportEvent(const QString& text, int level);

    // From now on every text line is also appended to a file as it comes (UTF-8, CR LF): the
    // file nextFile() opens for appending (its descriptor, which the log then owns; -1: none),
    // and a new one from it when the day changes. Warnings and errors also go to standard error.
    void AppendToFiles(const std::function<int()>& nextFile);
    void CloseFile();

    QStringList Lines() const;
    // Keeps at most `count` text lines (0: all), dropping the oldest: a long-running program
    // holds a bounded log.
    void SetLineLimit(int count);
    TZEVNTEventLog* EventLog() const { return FEventLog.get(); }

    static QString LevelTag(int level); // the 11-character tag of a level

private:
    mutable QMutex FLock;
    QStringList FLines;
    int FLineLimit = 0;
    QPointer<TZEVLogTreeModel> FTree;
    std::unique_ptr<TZEVNTEventLog> FEventLog;
    TZEVApplicationInfo* FAppInfo;
    std::function<int()> FNextFile;
    // The file has a lock of its own: a new file's making may log.
    QRecursiveMutex FFileLock;
    int FFile = -1;
    QDate FFileDate;
    bool FOpening = false;
    void WriteToFile(const QString& line, int level);
};
