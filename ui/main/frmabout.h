// The About box: the program's picture, full title, home page link and the licence text.
#pragma once
#include <QDialog>
#include <QPixmap>

namespace Ui {
class TfrmAbout;
}

// The program's own picture of the given size with its name (About box, splash window).
QPixmap ProgramPicture(const QSize& size, const QString& title);

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    ~TfrmAbout() override;
    // "license.txt" in the folder of the program.
    static QString LicenseFile();

signals:
    void HomepageClicked();

private:
    Ui::TfrmAbout* ui;
};
