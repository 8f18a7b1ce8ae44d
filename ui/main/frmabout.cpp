/*
 * Draws the program's title picture and fills the About box from the application info: title,
 * product name, home page link and licence text. The constructor does all the work once. Where the
 * application info is absent it falls back to the product name and to Qt's own path of the
 * program. The box does not open the home page itself; it emits HomepageClicked and leaves that to
 * its owner.
 */
#include "frmabout.h"

#include "ui_frmabout.h"

#include "foundation/zevapplicationinfo.h"
#include "foundation/zevcommon.h"
#include "zevplaintext.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

QPixmap ProgramPicture(const QSize& size, const QString& title)
{
    QPixmap picture(size);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(0x1e, 0x4f, 0x8c));
    gradient.setColorAt(1, QColor(0x4a, 0x86, 0xc0));
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    // A sixth of the height, but at least 10 points: a height of 120 gives 20, a height of 30
    // gives 10 instead of 5.
    font.setPointSizeF(qMax(10.0, size.height() / 6.0));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(picture.rect().adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, title);
    return picture;
}

QString TfrmAbout::LicenseFile()
{
    const TZEVApplicationInfo* info = GlobalAppInfo();
    // The path recorded in the application info wins; Qt's path serves when there is no info or
    // its path is empty.
    const QString exe = info && !info->ExeName.isEmpty() ? info->ExeName : QCoreApplication::applicationFilePath();
    return QFileInfo(exe).absolutePath() + QStringLiteral("/license.txt");
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmAbout)
{
    ui->setupUi(this);
    ZEVPlainTextLabels(this);
    const TZEVApplicationInfo* info = GlobalAppInfo();
    const QString product = info ? info->ProductName : AppProductName();
    setWindowTitle(ZEVTranslate("About") + QLatin1Char(' ') + product + QLatin1Char(' ') +
                   (info ? info->Edition : QString()));
    const int em = fontMetrics().height();
    ui->imgAbout->setPixmap(ProgramPicture(QSize(em * 24, em * 6), product));
    ui->lblFullTitle->setText(info ? info->GetDisplayName() : product);
    const QString home = info ? info->HomePageURL : QString();
    // The address is escaped because it lands both in the href attribute and in the visible text,
    // where a quote or an ampersand would break the markup.
    ZEVSetMarkup(ui->lblHomepage, QStringLiteral("<a href=\"%1\">%1</a>").arg(home.toHtmlEscaped()));
    ui->lblHomepage->setVisible(!home.isEmpty());
    connect(ui->lblHomepage, &QLabel::linkActivated, this, [this] { emit HomepageClicked(); });
    connect(ui->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    ui->buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    QFile license(LicenseFile());
    // A missing or unreadable licence hides the text field, and adjustSize below then shrinks the
    // box to what is left.
    if (license.exists() && license.open(QIODevice::ReadOnly)) {
        ui->memLicense->setPlainText(QString::fromUtf8(license.readAll()));
        ui->memLicense->setMinimumHeight(em * 12);
    } else {
        ui->memLicense->hide();
    }
    adjustSize();
}

TfrmAbout::~TfrmAbout()
{
    delete ui;
}
