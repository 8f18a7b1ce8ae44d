/*
 * Shows one plug-in's details and opens its two links on request. Execute fills the labels and
 * keeps the plug-in's pointer; a click then reads the address from it, so the plug-in must live
 * until the dialog closes.
 */
#include "frmplugininfo.h"
#include "ui_frmplugininfo.h"

#include "engine/plugins/zevbplugins.h"
#include "foundation/zevcommonproc.h"
#include "zevplaintext.h"

#include <QUrl>

namespace {

// Only web addresses leave the dialog: the texts come from a plug-in's definition file.
void OpenWebAddress(const QString& text)
{
    // QUrl gives the scheme in lower case, so capitals in the text do not matter; text without a
    // scheme opens nothing.
    const QUrl url(text.trimmed());
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        OpenURL(url.toString());
}

} // namespace

TfrmPluginInfo::TfrmPluginInfo(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmPluginInfo>())
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    QPalette white = palette();
    // Both colours are set together: with a dark theme, light text would otherwise stand on white.
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    for (QLabel* link : {ui->lblURL, ui->lblAuthor}) {
        // If QLabel opened links itself, it would not emit linkActivated.
        link->setOpenExternalLinks(false);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    }
    connect(ui->lblURL, &QLabel::linkActivated, this, &TfrmPluginInfo::lblURLClick);
    connect(ui->lblAuthor, &QLabel::linkActivated, this, &TfrmPluginInfo::lblAuthorClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
    resize(fontMetrics().averageCharWidth() * 70, fontMetrics().height() * 22);
}

TfrmPluginInfo::~TfrmPluginInfo() = default;

int TfrmPluginInfo::Execute(TBackupItemPlugin* plugin)
{
    if (!plugin)
        return 0;
    FPlugin = plugin;
    ui->lblTitle->setText(plugin->Title);
    ui->lblVersion->setText(QString::fromUtf8(plugin->Version));
    // The text is escaped, so markup in it shows as typed. The target is only "#", as the click
    // handlers take the address from FPlugin.
    const auto link = [](const QString& text) {
        return text.isEmpty() ? QString() : QStringLiteral("<a href=\"#\">") + text.toHtmlEscaped() + QStringLiteral("</a>");
    };
    ZEVSetMarkup(ui->lblURL, link(QString::fromUtf8(plugin->URL)));
    ZEVSetMarkup(ui->lblAuthor, link(plugin->Author));
    ui->mDescription->setPlainText(plugin->Description);
    return exec() == QDialog::Accepted ? 1 : 2;
}

void TfrmPluginInfo::lblURLClick()
{
    if (FPlugin)
        OpenWebAddress(QString::fromUtf8(FPlugin->URL));
}

void TfrmPluginInfo::lblAuthorClick()
{
    if (FPlugin)
        OpenWebAddress(QString::fromUtf8(FPlugin->AuthorURL));
}
