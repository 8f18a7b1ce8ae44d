// The line protocol between the main program and the backup service: one loopback TCP
// connection that the main program opens to the service's command port, one message per line of
// UTF-8 text ended by CR LF, at most kMaxServiceLineBytes bytes before the LF. The main program
// sends commands on it; once it has sent smSubscribe, the service writes its notifications back
// on the same connection (each user's program gets them on its own connection, whose owner the
// kernel's socket table shows both ends), and a status request is answered on the connection
// that asked.
//
// A line is split into tokens at runs of characters 1 to 32. A token that starts with a double
// quote runs to the next quote that is not doubled ("" inside stands for one quote) or to the
// end of the line, and the closing quote ends it even without a separator after it. Token 0 is
// the message code. Numbers are decimal only (an optional sign, then digits); anything else is
// "not a number".
//
// Builders write keys, identifiers and numbers bare and texts quoted: quotes doubled, CR and LF
// turned into blanks, and the text cut so the line fits the limit.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

enum TZEVBServiceMessage : int {
    smNone = 0,
    smRunProfile = 1,
    smProfileDeleted = 2,
    smProfileChanged = 3,
    smProfileAdded = 4,
    smRunSchedule = 6,
    smProfileMoved = 7,
    smJobStarted = 10,
    smJobCaption = 11,
    smJobSubCaption = 12,
    smJobCounters = 13,
    smJobCurrentFile = 14,
    smJobLogLine = 15,
    smJobFinished = 20,
    smExitMode = 22,
    smAbortJob = 40,
    smSettingsChanged = 70,
    smStatusRequest = 100,
    smSubscribe = 101,
    smServiceNotice = 200,
    smStatusLine = 1000,
};

// The service's default command port.
constexpr quint16 kServiceCommandPort = 3835;
// The most bytes a line may hold before its LF (its CR included).
constexpr int kMaxServiceLineBytes = 16384;

// One parsed line. A field whose token is absent stays empty or zero.
struct TZEVBParsedCommandLine {
    QString Line;
    qint32 Code = 0;
    QByteArray ProfileKey;
    QByteArray JobID;
    QByteArray ScheduleID;
    qint32 JobResult = 0;
    QString ProfilePath;
    QString MainCaption;
    QString SubCaption;
    qint32 TotalPercent = 0;
    qint64 FilesTotal = 0; // sent as a 32-bit number
    qint64 BytesTotal = 0;
    QString CurrentFile;
    qint32 FilePercent = 0;
    qint32 ElapsedSeconds = 0;
    QString Text;
    QString LogText;
    quint8 LogKind = 0;
    qint32 ExitMode = 0;
};

// Fills every field of cmd from cmd.Line by the code's field table; an empty Line leaves cmd
// unchanged. Malformed lines give empty or zero fields, never an error.
void ParseMessageLine(TZEVBParsedCommandLine& cmd);

// The tokens of one line, as the parser sees them.
QStringList SplitMessageLine(const QString& line);

// The line's bytes on the wire: UTF-8 followed by CR LF.
QByteArray FrameMessageLine(const QString& line);

// One builder per code; each gives the line without its CR LF.
QString BuildRunProfileLine(const QByteArray& profileKey);
QString BuildProfileDeletedLine(const QByteArray& profileKey);
QString BuildProfileChangedLine(const QByteArray& profileKey);
QString BuildProfileAddedLine(const QByteArray& profileKey, const QString& profilePath);
QString BuildRunScheduleLine(const QByteArray& profileKey, const QByteArray& scheduleID);
QString BuildProfileMovedLine(const QByteArray& oldProfileKey, const QString& newProfilePath);
QString BuildAbortJobLine(const QByteArray& jobID);
QString BuildSettingsChangedLine();
QString BuildStatusRequestLine();
QString BuildSubscribeLine();
QString BuildJobStartedLine(const QByteArray& profileKey, const QByteArray& jobID);
QString BuildJobCaptionLine(const QByteArray& profileKey, const QByteArray& jobID, const QString& text);
QString BuildJobSubCaptionLine(const QByteArray& profileKey, const QByteArray& jobID, const QString& text);
QString BuildJobCountersLine(const QByteArray& profileKey, const QByteArray& jobID, qint64 filesTotal,
                             qint64 bytesTotal, qint32 totalPercent, qint32 filePercent, quint32 elapsedSeconds);
QString BuildJobCurrentFileLine(const QByteArray& profileKey, const QByteArray& jobID, const QString& item);
QString BuildJobLogLine(const QByteArray& profileKey, const QByteArray& jobID, const QString& text, int kind);
QString BuildJobFinishedLine(const QByteArray& profileKey, const QByteArray& jobID, qint32 result);
QString BuildExitModeLine(qint32 exitMode);
QString BuildServiceNoticeLine(const QString& text);
QString BuildStatusLine(const QString& text);

// Splits a byte stream into lines: bytes up to LF, that LF and a CR before it dropped, the rest
// decoded as UTF-8. A line longer than kMaxServiceLineBytes is dropped up to its LF (counted in
// DroppedLines) and reading goes on with the next one; the buffer never holds more than one
// limit's worth of an unfinished line.
class TZEVBLineReader {
public:
    void Append(const QByteArray& bytes);
    // The next complete line; false when none is buffered.
    bool NextLine(QString& line);
    int DroppedLines() const { return FDropped; }

private:
    QByteArray FBuffer;
    qsizetype FScanned = 0; // bytes of FBuffer known to hold no LF
    bool FSkipping = false; // inside a line that is too long
    int FDropped = 0;
};
