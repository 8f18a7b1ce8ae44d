// "Plugin Information": a plug-in's name, version, website, author and description. The website
// and author open in the desktop's browser.
#pragma once
#include <QDialog>
#include <memory>

class TBackupItemPlugin;

namespace Ui {
class TfrmPluginInfo;
}

class TfrmPluginInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPluginInfo(QWidget* parent = nullptr);
    ~TfrmPluginInfo() override;

    // 1 after Close; 0 at once without a plug-in.
    int Execute(TBackupItemPlugin* plugin);

public slots:
    void lblURLClick();
    void lblAuthorClick();

private:
    std::unique_ptr<Ui::TfrmPluginInfo> ui;
    TBackupItemPlugin* FPlugin = nullptr;
};
