// "Edit Mask": one file mask, typed or picked from the program's template masks.
#pragma once
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmEditMask;
}

class TfrmEditMask : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditMask(QWidget* parent = nullptr);
    ~TfrmEditMask() override;

    QString Mask() const;
    void SetMask(const QString& mask);
    // The label above the box ("Masks:" by default).
    void SetLabel(const QString& text);

    // Runs the dialog on mask; OK (1) puts the text into mask.
    static int Execute(QWidget* parent, QString& mask, const QString& label = QString());

private:
    std::unique_ptr<Ui::TfrmEditMask> ui;
};
