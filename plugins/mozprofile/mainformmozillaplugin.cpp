/*
 * Shows the settings page of a profile item: a list of profiles and a tree with one node for each
 * part the application offers. Fill reads the profile names below the application's root and picks
 * the one held in FParams, then FillItems rebuilds the tree and sums the file sizes of each part.
 * TakeValues goes the other way and writes the chosen profile, the ticks and the sizes back into
 * FParams. Fill and FillItems only read FParams, so the host has to load it first and call
 * TakeValues before it saves.
 */
#include "mainformmozillaplugin.h"
#include "zevreadablecolor.h"

#include "foundation/zevcommon.h"
#include "pluginscommon.h"
#include "ui/controls/zevimagelist.h"
#include "ui/controls/zevvirtualtrees.h"
#include "ui_mainformmozillaplugin.h"
#include "zevcustompluginapplication.h"
#include "zevplaintext.h"

#include <QPainter>
#include <QSignalBlocker>

using namespace mozprofile;

// The flag is looked up by property name through the part table, so a part's FlagName must match a
// Q_PROPERTY of this class exactly. A name that matches none reads as false here, with no error.
bool TZEVMozProfileParams::Part(int part) const
{
    return property(PartInfo(part).FlagName).toBool();
}

void TZEVMozProfileParams::SetPart(int part, bool on)
{
    setProperty(PartInfo(part).FlagName, on);
}

// Draws a rounded square in the part's colour with the first letter of its display name, such as a
// white B for Bookmarks. The colours stand in part order, not in image order.
QIcon PartIcon(int part)
{
    static const QColor colours[mpCount] = {
        {52, 101, 164}, {117, 80, 123}, {196, 160, 0}, {78, 154, 6},  {206, 92, 0},  {46, 52, 54},
        {164, 0, 0},    {92, 53, 102},  {143, 89, 2},  {32, 74, 135}, {85, 87, 83},
    };
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colours[part >= 0 && part < mpCount ? part : mpOtherFiles]);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromLatin1(PartInfo(part).DisplayName).left(1));
    // Ends painting before the icon takes the pixmap; the painter would otherwise stay active on
    // it until the function returns.
    painter.end();
    return QIcon(pixmap);
}

TfrmMozillaPluginMain::TfrmMozillaPluginMain(TZEVCustomPluginApplication& scanner, const TMozApplication& app,
                                             QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfrmMozillaPluginMain>()), FScanner(scanner), FApp(app)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    // The images by the parts' image indexes.
    FImages = new TZEVImageList(16, 16, this);
    // Part order and image order differ: Bookmarks is part 2 but has image 6. The icons are
    // therefore sorted by ImageIndex before they are added. The indexes have to cover 0 to mpCount
    // - 1 once each, or a slot stays empty or the access runs past the list.
    QList<QIcon> byIndex(mpCount);
    for (int part = 0; part < mpCount; ++part)
        byIndex[PartInfo(part).ImageIndex] = PartIcon(part);
    for (const QIcon& icon : byIndex)
        FImages->Add(icon);
    FManager.Attach(ui->tvPluginItems);
    ui->tvPluginItems->Model()->SetImages(FImages);
    connect(ui->cboProfiles, &QComboBox::currentIndexChanged, this, [this] {
        if (!FLoading)
            FillItems();
    });
}

TfrmMozillaPluginMain::~TfrmMozillaPluginMain() = default;

void TfrmMozillaPluginMain::Warn(const QString& text)
{
    FWarnings << text;
    ShowMessageBox(text, mtWarning);
}

void TfrmMozillaPluginMain::Fill()
{
    QStringList names;
    const int result = ProfileNames(ProfileRoot(FApp), names);
    {
        // Clearing and filling the list changes its current index several times. The flag and the
        // blocker keep each change from starting a scan; Fill calls FillItems itself at the end.
        FLoading = true;
        const QSignalBlocker quiet(ui->cboProfiles);
        ui->cboProfiles->clear();
        ui->cboProfiles->addItems(names);
        FLoading = false;
    }
    // With no profile to choose, the label takes over both grid columns as a red message, and the
    // tree is emptied.
    if (names.isEmpty()) {
        ui->cboProfiles->hide();
        ui->gridLayout->removeWidget(ui->lblProfiles);
        ui->gridLayout->addWidget(ui->lblProfiles, 0, 0, 1, 2);
        ui->lblProfiles->setWordWrap(true);
        ui->lblProfiles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        ui->gridLayout->setColumnStretch(0, 1);
        ui->lblProfiles->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
        ZEVSetTextColor(ui->lblProfiles, Qt::red);
        ui->lblProfiles->setText(QStringLiteral("Cannot find profiles. ") + FApp.DisplayName +
                                 (result == kProfilesUnreadable ? QStringLiteral(" is running.")
                                                                : QStringLiteral(" is not installed.")));
        ui->gridLayout->activate();
        FManager.Clear();
        return;
    }
    int index = 0;
    // An exact match wins, then the first one that differs only in case. With "default" saved and
    // the list "Work", "Default", indexOf gives -1 and the loop sets 1. A name that is not found
    // brings a warning and the first profile.
    if (!FParams.ProfileName.isEmpty()) {
        index = int(names.indexOf(FParams.ProfileName));
        for (int i = 0; index < 0 && i < names.size(); ++i)
            if (names[i].compare(FParams.ProfileName, Qt::CaseInsensitive) == 0)
                index = i;
        if (index < 0) {
            Warn(QStringLiteral("Profile does not exist: ") + FParams.ProfileName);
            index = 0;
        }
    }
    {
        const QSignalBlocker quiet(ui->cboProfiles);
        ui->cboProfiles->setCurrentIndex(index);
    }
    // Called directly because the signal is blocked above, and would not come anyway when the
    // index is already the current one.
    FillItems();
}

void TfrmMozillaPluginMain::FillItems()
{
    FManager.Clear();
    const QString name = ui->cboProfiles->currentText();
    const QString folder = ProfileFolder(ProfileRoot(FApp), name);
    if (folder.isEmpty())
        Warn(QStringLiteral("Profile ") + name + QStringLiteral(" not found."));
    // The ticks come from FParams, not from the nodes just cleared, so a change of profile puts
    // them back to the values last loaded or taken. Without a folder the parts are still listed,
    // but nothing is scanned.
    for (int part : FApp.Parts) {
        TPluginFileList files;
        if (!folder.isEmpty())
            CollectPartFiles(FScanner, part, folder, files);
        const TMozPartInfo& info = PartInfo(part);
        FManager.AddNode(nullptr, pnkFolder, FParams.Part(part), 0, info.ImageIndex, files.TotalSize, QString(),
                         QString::fromLatin1(info.DisplayName), QByteArray(info.Key));
    }
}

bool TfrmMozillaPluginMain::TakeValues()
{
    if (ui->cboProfiles->count() == 0 || ui->cboProfiles->currentIndex() < 0)
        return false;
    FParams.ProfileName = ui->cboProfiles->currentText();
    TZEVNodeModel* model = ui->tvPluginItems->Model();
    for (int part = 0; part < mpCount; ++part) {
        // Each part starts as off with size 0 and is set only if the tree has a node with its key.
        // A part the application does not offer thus ends as false, though its flag defaults to
        // true: Mail Folders on a Firefox page, for example.
        FParams.SetPart(part, false);
        FParams.PartSize[size_t(part)] = 0;
        for (int row = 0; row < model->TopLevelCount(); ++row) {
            const TZEVTreeNode* node = model->TopLevel(row);
            if (node->Data.ID == PartInfo(part).Key) {
                FParams.SetPart(part, node->CheckState == Qt::Checked);
                FParams.PartSize[size_t(part)] = node->Data.Size;
            }
        }
    }
    return true;
}
