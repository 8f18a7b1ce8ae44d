// The mail viewer window: a folder store's message list above the chosen message (details,
// attachments, HTML or text body), or one message file alone. A message is read and parsed on a
// worker thread, and so is a store's list; the window keeps serving events, shows the progress of a long read (with Cancel)
// and takes the worker's result on the GUI thread. The worker touches no widget and owns what it
// reads; closing the window cancels it and waits for its end.
#pragma once

#include "dbxemailparser.h"
#include "dbxreader.h"

#include <QWidget>
#include <memory>
#include <vector>

class QMenu;
class QPlainTextEdit;
class QTextDocument;
class QThread;
class QTimer;
class TMailListModel;
struct TMailLoad;
struct TMailRow;
namespace Ui {
class TfrmOstraPluginViewer;
}

class TfrmOstraPluginViewer : public QWidget {
    Q_OBJECT
    // True from the start of a message's or store list's load to its result (or its cancel), and
    // while the HTML page lays its document out again for the page's width or font.
    Q_PROPERTY(bool loading READ IsLoading)
public:
    // tempPath: the folder (Windows form) where opened attachments are written.
    explicit TfrmOstraPluginViewer(const QString& tempPath, QWidget* parent = nullptr);
    ~TfrmOstraPluginViewer() override;

    void OpenStore(const QString& path);
    void OpenMessageFile(const QString& path);
    void LoadFolder();
    void ClearDetails();
    void ShowBody(bool asText);
    void ShowHtmlBody();
    void ShowAttachments();
    bool IsLoading() const;

    TMailListModel* MailModel() const { return FModel; }
    const TZEVEmail* ShownMessage() const { return FShownMessage.get(); }

    // The safe base name of an attachment name: the part after the last "/" or "\", without
    // control characters, never "." or ".."; "attachment" when nothing is left.
    static QString SafeAttachmentName(const QString& name);

private:
    // Starts reading the message (the message file, or the store's text at textAddress) or, with
    // listOnly, the store's list on a worker; the load before it is cancelled.
    void StartLoad(const QString& fileName, bool fromStore, qint32 textAddress, bool listOnly = false);
    // rows already in the list's order when sorted.
    void ShowFolder(std::vector<TMailRow>& rows, bool sorted);
    void CancelLoad();
    void LoadFinished(const std::shared_ptr<TMailLoad>& load);
    void ShowLoadProgress();
    void ShowMailMessage(TMailLoad& load);
    void MailFocusChanged();
    void MailHeaderClick(int column);
    void TabBarClick(int index);
    void OpenAttachment();
    void SaveAttachmentAs();
    void ShowAttachmentMenu(const QPoint& pos);
    // The attachment of the current item of the list; nullptr none.
    const TZEVAttachment* SelectedAttachment() const;
    void SaveAttachmentAs(const TZEVAttachment& attachment);
    void ShowStatus(const QString& text);
    // Gives a plain-text page the document a worker made of its text (an empty one when none);
    // the document it had goes.
    static void SetPageDocument(QPlainTextEdit* page, std::unique_ptr<QTextDocument> document);

    std::unique_ptr<Ui::TfrmOstraPluginViewer> FUi;
    TMailListModel* FModel;
    QMenu* FAttachMenu;
    std::unique_ptr<TZEVEmail> FShownMessage;
    // The theme's icon names for the listed attachments' types, looked up by the worker.
    std::vector<std::pair<QString, QString>> FAttachmentIcons;
    bool FHtmlRenderable = false;
    std::shared_ptr<TMailLoad> FLoad; // the load whose result is shown next
    std::vector<QThread*> FWorkers;   // running, the cancelled ones too
    QTimer* FLoadTimer;
    QString FFileName;
    QString FTempPath;
    bool FStoreView = false;
};
