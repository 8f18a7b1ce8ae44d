// Common routines: the message box, error codes and texts, formatting, text routines,
// identifiers and keys, CRC-32 and the radix-64 decoder.
#pragma once
#include "zvbdefs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class QIODevice;
class QTranslator;

// ---- translation -------------------------------------------------------------------------
// A text through the given translator, or the program's default translation when none.
QString ZEVTranslate(const char* text, const QTranslator* translator = nullptr);

// ---- the message box ---------------------------------------------------------------------
enum : int { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };   // button set
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 }; // modal results
enum : int { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3 }; // kinds

// Shows a message to the user. The GUI installs a dialog implementation; programs without one
// (the service, tests) answer from a policy.
class IZEVMessageBox {
public:
    virtual ~IZEVMessageBox() = default;
    virtual int Show(const QString& caption, const QString& text, int kind, int buttons) = 0;
};

// Answers without a user: a scripted answer when one is queued, else OK for an OK-only box,
// else Cancel when offered, else No. Every message is handed to the sink (for logs and tests).
class TZEVHeadlessMessageBox : public IZEVMessageBox {
public:
    using Sink = std::function<void(const QString& caption, const QString& text, int kind, int buttons)>;
    int Show(const QString& caption, const QString& text, int kind, int buttons) override;
    void QueueAnswer(int modalResult) { FAnswers.append(modalResult); }
    void SetSink(Sink sink) { FSink = std::move(sink); }
    static int DefaultAnswer(int buttons);

private:
    QList<int> FAnswers;
    Sink FSink;
};

// The program's message box; a headless one until a program installs its own.
void SetMessageBoxHandler(std::shared_ptr<IZEVMessageBox> handler);
std::shared_ptr<IZEVMessageBox> MessageBoxHandler();

// kind: mtWarning..mtConfirmation; buttons: a set of mbYes/mbNo/mbOK/mbCancel.
int ShowMessageBox(const QString& text, int kind, int buttons = mbOK);

// ---- error codes --------------------------------------------------------------------------
enum : int {
    ZEV_ERR_INVALID_PATH = 130,
    ZEV_ERR_DIR_READONLY = 131,
    ZEV_ERR_CREATE_FILE = 132,
    ZEV_ERR_CREATE_DIR = 134,
    ZEV_ERR_FILE_NOT_FOUND = 135,
    ZEV_ERR_PATH_NOT_FOUND = 136,
};
QString ErrorCodeToText(int code, const QTranslator* translator = nullptr);
// "999" followed by the digits of the Windows error; 999 when that does not fit 32 bits.
int MakeSystemErrorCode(uint32_t winError);
int JobResultToLogLevel(int jobResult);
// The words for a local file's error (errno): a full disk in the program's own ("There is not
// enough space on the disk."), any other as the system says it ("Permission denied").
QString LocalErrorWords(int error);

// ---- formatting and text ------------------------------------------------------------------
QString FormatFileSize(int mode, const QTranslator* translator, int64_t size);
QString FormatThousands(const QString& separator, int64_t count);
QString FormatDuration(int64_t seconds);
QString ElapsedTimeText(uint32_t startTick);
QString AttributesToText(uint32_t attributes);
int64_t DigitsToInt64(const QByteArray& text);
QString BoolToText01(bool value);
bool TextToBool01(const QString& text);
QByteArray FlattenLineBreaks(const QByteArray& text);
QByteArray JoinLines(const QList<QByteArray>& lines);
QString JoinLinesWide(const QStringList* lines);
void SplitText(const QString& text, QChar separator, QStringList& list, bool keepEmpty);
QString EnsureTrailing(const QString& suffix, const QString& text);
QString StripPrefix(const QString& prefix, const QString& text);
int64_t NonZeroOr(int64_t value, int64_t defaultValue);
bool HasNonAnsiChars(const QString& text);
int CompareDateTimes(double x, double y);
double FileDateToDateTimeSafe(int32_t fileDate);
int32_t DateTimeToFileDateSafe(double dateTime);

// ---- identifiers, keys and checks ---------------------------------------------------------
uint32_t StringHash(const QByteArray& text);
uint32_t StringHashOfText(const QString& text);
// With `taken`, never gives an id already in that list.
QByteArray GenerateID(const QByteArray& prefix, const QString& seed, const QList<QByteArray>* taken = nullptr);
QByteArray PathNodeKey(const QString& path);
void CRC32Update(const void* buffer, uint32_t& crc, qsizetype count);
// CRC 0 on any failure; count gets the bytes read.
uint32_t FileCRC32(const QString& fileName, int64_t* count = nullptr);
// The same of an open device, read from its start; ok says whether it was read to its end.
uint32_t DeviceCRC32(QIODevice& device, int64_t* count = nullptr, bool* ok = nullptr);
QByteArray Radix64Decode(const QByteArray& text);
QByteArray Radix64Encode(const QByteArray& data);
