// The one-line message bars at the top of the main window: a level icon, a bold text and an
// optional close button; a click on a bar runs its action. The host panel is as high as its
// bars and stays visible once a bar was shown.
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QFrame;
class QLabel;
class QWidget;
class TZEVButton;
class TZEVImageList;
class TZEVImageSquare;

class TZEVHeaderMessageOptions : public QObject {
    Q_OBJECT
public:
    using TClick = std::function<void(TZEVHeaderMessageOptions* sender)>;
    QString Id;
    TClick OnClick;
    bool RemoveOnClick = false;
    bool ShowClose = false;
    QFrame* Panel = nullptr;
    QLabel* TextLabel = nullptr;
    TZEVButton* CloseButton = nullptr;
    TZEVImageSquare* Icon = nullptr;
};

class TZEVHeaderNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr int BarHeight = 22;

    // Makes the host panel empty, 0 high and hidden.
    explicit TZEVHeaderNotifications(QWidget* hostPanel, QObject* parent = nullptr);
    ~TZEVHeaderNotifications() override;

    TZEVImageList* Images = nullptr;
    int ImageBase = 0;
    QWidget* HostPanel() const { return FHost; }
    const QList<TZEVHeaderMessageOptions*>& Bars() const { return FBars; }

    // Adds a bar below the others and returns its id (a new "HM" id when id is empty).
    QString AddMessage(const QString& caption, int level, const QString& id, TZEVHeaderMessageOptions::TClick onClick,
                       bool removeOnClick, bool showClose);
    // Takes the bar out; its controls are deleted once control returns to the event loop.
    void RemoveMessage(TZEVHeaderMessageOptions* bar);
    // The first bar with that id (without case); nothing when none.
    void RemoveMessageById(const QString& id);
    // Every bar, last first.
    void Clear();
    TZEVHeaderMessageOptions* FindById(const QString& id) const;
    // The bar whose panel, text or close button is the control.
    TZEVHeaderMessageOptions* FindByControl(const QObject* control) const;

    // Click on a bar's panel or text: its action, then its removal when asked and still there.
    void MessageClick(QObject* control);
    void CloseClick(QObject* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> FHost;
    QList<TZEVHeaderMessageOptions*> FBars;
};
