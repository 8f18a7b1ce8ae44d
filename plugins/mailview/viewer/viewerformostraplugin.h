// The mail viewer window: a folder store's message list above the chosen message (details,
// attachments, HTML or text body), or one message file alone.
#pragma once

#include "dbxemailparser.h"
#include "dbxreader.h"

#include <QWidget>
#include <memory>

class QIODevice;
class QMenu;
class TMailListModel;
namespace Ui {
class TfrmOstraPluginViewer;
}

class TfrmOstraPluginViewer : public QWidget {
    Q_OBJECT
public:
    // tempPath: the folder (Windows form) where opened attachments are written.
    explicit TfrmOstraPluginViewer(const QString& tempPath, QWidget* parent = nullptr);
    ~TfrmOstraPluginViewer() override;

    void OpenStore(const QString& path);
    void OpenMessageFile(const QString& path);
    void LoadFolder();
    void ShowMailMessage(QIODevice* stream);
    void ClearDetails();
    void ShowBody(bool asText);
    void ShowHtmlBody();
    void ShowAttachments();

    TMailListModel* MailModel() const { return FModel; }
    const TZEVEmail* ShownMessage() const { return FShownMessage.get(); }

    // The safe base name of an attachment name: the part after the last "/" or "\", without
    // control characters, never "." or ".."; "attachment" when nothing is left.
    static QString SafeAttachmentName(const QString& name);

private:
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

    std::unique_ptr<Ui::TfrmOstraPluginViewer> FUi;
    TMailListModel* FModel;
    QMenu* FAttachMenu;
    std::unique_ptr<TZEVEmail> FShownMessage;
    TZEVDBXReader FReader;
    QString FFileName;
    QString FTempPath;
    bool FStoreView = false;
};
