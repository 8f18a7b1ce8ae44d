// The "Workspace" dialog: four pictures of the full-mode layouts with their radio buttons; a
// click on a picture checks its button.
#pragma once
#include "foundation/zvbdefs.h"

#include <QDialog>

namespace Ui {
class TfrmWorkspace;
}
class QRadioButton;

class TfrmWorkspace : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWorkspace(QWidget* parent = nullptr);
    ~TfrmWorkspace() override;

    // Checks the layout's button ("Full" for any other value).
    void SetLayout(zvbdefs::TZEVBLayout layout);
    zvbdefs::TZEVBLayout Layout() const;
    // Shows the dialog on the layout; true on OK with the checked layout in it.
    static bool Execute(QWidget* parent, zvbdefs::TZEVBLayout& layout);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::TfrmWorkspace* ui;
};

// A small picture of a layout's arrangement of profiles, items, archives and archive content.
QPixmap WorkspacePicture(zvbdefs::TZEVBLayout layout, const QSize& size);
