// The settings of a Mozilla-family profile item and the page that edits them: the profile of
// the item's application and the parts of it to keep, each a ticked node of the item tree.
#pragma once
#include "mozprofiledata.h"
#include "pluginstvcommon.h"
#include "ui/controls/zevvirtualtrees.h"
#include "zevxmlobject.h"

#include <QIcon>
#include <QWidget>
#include <array>
#include <memory>

namespace Ui {
class TfrmMozillaPluginMain;
}
class TZEVCustomPluginApplication;
class TZEVImageList;

class TZEVMozProfileParams : public TZEVXMLObject {
    Q_OBJECT
    Q_PROPERTY(QString ProfileName MEMBER ProfileName)
    Q_PROPERTY(QByteArray ProfilePasswordEnc MEMBER ProfilePasswordEnc)
    Q_PROPERTY(bool MOZMAILFOLDERS MEMBER MOZMAILFOLDERS)
    Q_PROPERTY(bool MOZSETTINGS MEMBER MOZSETTINGS)
    Q_PROPERTY(bool MOZBOOKMARKS MEMBER MOZBOOKMARKS)
    Q_PROPERTY(bool MOZADDRESSBOOKS MEMBER MOZADDRESSBOOKS)
    Q_PROPERTY(bool MOZEXTENSIONS MEMBER MOZEXTENSIONS)
    Q_PROPERTY(bool MOZCERTIFICATES MEMBER MOZCERTIFICATES)
    Q_PROPERTY(bool MOZSAVEDPWD MEMBER MOZSAVEDPWD)
    Q_PROPERTY(bool MOZSAVEDFORMS MEMBER MOZSAVEDFORMS)
    Q_PROPERTY(bool MOZCOOKIES MEMBER MOZCOOKIES)
    Q_PROPERTY(bool MOZHISTORY MEMBER MOZHISTORY)
    Q_PROPERTY(bool MOZUNKNOWNFILES MEMBER MOZUNKNOWNFILES)
public:
    explicit TZEVMozProfileParams(QObject* parent = nullptr) : TZEVXMLObject(parent) {}

    QString ProfileName;
    QByteArray ProfilePasswordEnc; // kept as loaded
    bool MOZMAILFOLDERS = true, MOZSETTINGS = true, MOZBOOKMARKS = true, MOZADDRESSBOOKS = true,
         MOZEXTENSIONS = true, MOZCERTIFICATES = true, MOZSAVEDPWD = true, MOZSAVEDFORMS = true,
         MOZCOOKIES = true, MOZHISTORY = true, MOZUNKNOWNFILES = true;
    // The size the page showed for each part (not saved).
    std::array<qint64, mozprofile::mpCount> PartSize{};

    bool Part(int part) const;
    void SetPart(int part, bool on);
};

// The picture of a part (our own drawing, one colour per part).
QIcon PartIcon(int part);

class TfrmMozillaPluginMain : public QWidget {
    Q_OBJECT
public:
    TfrmMozillaPluginMain(TZEVCustomPluginApplication& scanner, const mozprofile::TMozApplication& app,
                          QWidget* parent = nullptr);
    ~TfrmMozillaPluginMain() override;

    // The page's own parameters: loaded before Fill, read back by TakeValues.
    TZEVMozProfileParams& Params() { return FParams; }
    // Fills the profile list and the item tree from the parameters.
    void Fill();
    // Profile and part flags from the page; false when no profile is listed.
    bool TakeValues();
    // Warnings the page showed, for the host's log and for tests.
    const QStringList& Warnings() const { return FWarnings; }

private:
    void FillItems();
    void Warn(const QString& text);

    std::unique_ptr<Ui::TfrmMozillaPluginMain> ui;
    TZEVCustomPluginApplication& FScanner;
    mozprofile::TMozApplication FApp;
    TZEVMozProfileParams FParams;
    TZEVPluginTVManager FManager;
    TZEVImageList* FImages = nullptr;
    bool FLoading = false;
    QStringList FWarnings;
};
