/*
 * Builds a dialog that shows the controls side by side and a three-step wizard that can be opened
 * from it, and runs them as a small program. RunControlsGallery creates the data module first,
 * because both dialogs fetch their image lists from its instance while they are being built. Each
 * constructor makes its widgets, hands them to layouts that give them their parents, and connects
 * the signals. The wizard dialog leaves page changes to the wizard manager and closes when the
 * manager reports the finish.
 */
#include "controlsgallery.h"

#include "zevbdatamodule.h"
#include "zevbutton.h"
#include "zevbuttonedit.h"
#include "zevimagesquare.h"
#include "zevlabel.h"
#include "zevnavpane.h"
#include "zevpagecontrol.h"
#include "zevpanel.h"
#include "zevvalidedit.h"
#include "zevwizard.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaEnum>
#include <QVBoxLayout>

namespace {

// Takes the getter as a member pointer, so one function serves the different lists, as in
// Pictures(&TZEVBDataModule::ImageListMessages). Without a data module instance it returns null,
// which callers pass straight on to SetImages or the manager.
TZEVImageList* Pictures(TZEVImageList* (TZEVBDataModule::*list)() const)
{
    TZEVBDataModule* dm = TZEVBDataModule::Instance();
    return dm ? (dm->*list)() : nullptr;
}

// The edit is created without a parent; addRow gives it one and makes it the buddy of the row's
// label, so the letter after & in the label moves the focus to it. The concrete type is returned
// so that callers can go on to set options of that kind of edit.
template <class Edit>
Edit* AddEdit(QFormLayout* form, const QString& label, const char* name)
{
    auto* edit = new Edit;
    edit->setObjectName(QLatin1String(name));
    form->addRow(label, edit);
    return edit;
}

// Both dialogs use this for their heading. The parent is set here, but the caller still has to add
// the panel to a layout.
TZEVPanel* TitlePanel(const QString& caption, QWidget* parent)
{
    auto* title = new TZEVPanel(parent);
    title->setObjectName(QStringLiteral("titlePanel"));
    title->SetCaption(caption);
    title->SetAlignment(Qt::AlignLeft);
    title->SetWizardStyle(true);
    title->SetBevelOuter(TZEVPanel::bvNone);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    // Measured with the enlarged font: a 10 point font becomes 13 point, and if its line is 20
    // pixels high the panel is at least 44 high.
    title->setMinimumHeight(QFontMetrics(f).height() * 2 + 4);
    return title;
}

} // namespace

TControlsGallery::TControlsGallery(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("controlsGallery"));
    setWindowTitle(QStringLiteral("Controls"));
    auto* outer = new QHBoxLayout(this);

    // Navigation pane: two headers and a group of buttons under one style manager.
    auto* manager = new TZEVNavPaneStyleManager(this);
    manager->setObjectName(QStringLiteral("styleManager"));
    manager->SetTheme(TZEVNavPaneStyleManager::nptXPBlue);
    auto* nav = new QWidget;
    nav->setObjectName(QStringLiteral("navPane"));
    auto* navLayout = new QVBoxLayout(nav);
    navLayout->setContentsMargins(0, 0, 0, 0);
    navLayout->setSpacing(0);
    auto* header = new TZEVNavPanelHeader;
    header->setObjectName(QStringLiteral("navHeader"));
    header->SetCaption(QStringLiteral("Backup Tasks"));
    header->SetImages(Pictures(&TZEVBDataModule::ImageListMessages));
    header->SetImageIndex(zevbimages::msgInformation);
    header->SetStyleManager(manager);
    navLayout->addWidget(header);
    const char* captions[] = {"Pr&ofiles", "Scheduled T&asks", "Runnin&g Jobs", "Arc&hives"};
    // The bound must match the number of captions. The picture is chosen by position, and the last
    // branch takes whatever is not 0, 1 or 2, so an added button would get the closed folder too.
    for (int i = 0; i < 4; ++i) {
        auto* b = new TZEVNavPanelButton;
        b->setObjectName(QStringLiteral("navButton%1").arg(i));
        b->SetCaption(QLatin1String(captions[i]));
        b->SetGroupIndex(1);
        b->SetImages(Pictures(&TZEVBDataModule::ImageListTreeViews));
        b->SetImageIndex(i == 0 ? zevbimages::tvProfileBackup : i == 1 ? zevbimages::tvSchedule
                                                      : i == 2 ? zevbimages::tvResultSuccess : zevbimages::tvFolderClosed);
        b->SetStyleManager(manager);
        navLayout->addWidget(b);
        if (i == 0)
            b->SetDown(true);
    }
    auto* header2 = new TZEVNavPanelHeader;
    header2->setObjectName(QStringLiteral("navHeaderWrapped"));
    header2->SetCaption(QStringLiteral("A longer header caption that wraps onto a second line"));
    header2->SetWordWrap(true);
    header2->SetStyleManager(manager);
    navLayout->addWidget(header2);
    auto* theme = new QComboBox;
    theme->setObjectName(QStringLiteral("themeCombo"));
    // Reads the theme names and values from the enum's meta-object, so a new theme appears in the
    // list by itself. The value is kept as item data, so the row number need not equal the enum
    // value.
    const QMetaEnum themes = QMetaEnum::fromType<TZEVNavPaneStyleManager::TZEVNavPanelTheme>();
    for (int i = 0; i < themes.keyCount(); ++i)
        theme->addItem(QLatin1String(themes.key(i)), themes.value(i));
    // Selects the row holding the manager's theme, which was set above. The activated signal comes
    // from the user's choice only, so this call would not trigger the handler below.
    theme->setCurrentIndex(theme->findData(int(manager->Theme())));
    connect(theme, &QComboBox::activated, this, [manager, theme] {
        manager->SetTheme(TZEVNavPaneStyleManager::TZEVNavPanelTheme(theme->currentData().toInt()));
    });
    auto* themeLabel = new QLabel(QStringLiteral("&Theme:"));
    themeLabel->setBuddy(theme);
    navLayout->addSpacing(6);
    navLayout->addWidget(themeLabel);
    navLayout->addWidget(theme);
    navLayout->addStretch(1);
    outer->addWidget(nav);

    auto* right = new QVBoxLayout;
    // The stretch of 1 gives spare width to this column and leaves the navigation pane narrow.
    outer->addLayout(right, 1);
    right->addWidget(TitlePanel(QStringLiteral("Controls of the dialogs"), this));

    auto* edits = new QGroupBox(QStringLiteral("Edits"));
    edits->setObjectName(QStringLiteral("groupEdits"));
    auto* form = new QFormLayout(edits);
    auto* port = AddEdit<TZEVValidateEdit>(form, QStringLiteral("&Port:"), "editPort");
    // The upper limit takes two calls, a switch and a number. The sample port 21 lies well inside
    // it.
    port->SetHasMaxValue(true);
    port->SetMaxValue(65535);
    port->SetEditText(QStringLiteral("21"));
    auto* size = AddEdit<TZEVValidateEdit>(form, QStringLiteral("&Size:"), "editSize");
    size->SetDisplayFormat(TZEVValidateEdit::dfFloat);
    size->SetDecimalPlaces(2);
    size->SetDisplaySuffix(QStringLiteral(" MB"));
    // The number is given bare; the unit is set apart as the display suffix.
    size->SetEditText(QStringLiteral("1536.5"));
    auto* year = AddEdit<TZEVValidateEdit>(form, QStringLiteral("&Year:"), "editYear");
    year->SetDisplayFormat(TZEVValidateEdit::dfYear);
    year->SetEditText(QStringLiteral("2024"));
    auto* amount = AddEdit<TZEVValidateEdit>(form, QStringLiteral("A&mount:"), "editAmount");
    amount->SetDisplayFormat(TZEVValidateEdit::dfCurrency);
    amount->SetEditText(QStringLiteral("-12.5"));
    auto* command = AddEdit<TZEVButtonEdit>(form, QStringLiteral("&Command:"), "editCommand");
    command->SetButton2Visible(true);
    command->setText(QStringLiteral("backup --all"));
    auto* folder = AddEdit<TZEVDirectoryEdit>(form, QStringLiteral("&Folder:"), "editFolder");
    folder->SetText(QStringLiteral("C:\\home\\user\\Documents"));
    auto* file = AddEdit<TZEVFilenameEdit>(form, QStringLiteral("F&ile:"), "editFile");
    file->SetText(QStringLiteral("C:\\home\\user\\notes.txt"));
    // Qt's filter syntax: two semicolons separate the entries, and the patterns stand in brackets.
    file->OpenDialog.Filter = QStringLiteral("Text files (*.txt);;All files (*)");
    right->addWidget(edits);

    auto* buttons = new QGroupBox(QStringLiteral("Button schemes"));
    buttons->setObjectName(QStringLiteral("groupButtons"));
    auto* grid = new QGridLayout(buttons);
    const QMetaEnum schemes = QMetaEnum::fromType<TZEVButton::TColorScheme>();
    // Uses i both as the position of the key and as the enum value, so the schemes must be
    // declared from 0 without gaps, with csCustom after them; csCustom itself gets no button. The
    // caption drops the first two letters, so csNeoSky reads NeoSky. Six buttons fill a row: i = 7
    // lands in row 1, column 1.
    for (int i = 0; i < TZEVButton::csCustom; ++i) {
        auto* b = new TZEVButton(QString::fromLatin1(schemes.key(i)).mid(2));
        b->setObjectName(QStringLiteral("scheme%1").arg(QLatin1String(schemes.key(i))));
        b->SetColorScheme(TZEVButton::TColorScheme(i));
        grid->addWidget(b, i / 6, i % 6);
    }
    auto* disabled = new TZEVButton(QStringLiteral("Disabled"));
    disabled->setObjectName(QStringLiteral("schemeDisabled"));
    disabled->setEnabled(false);
    // Row 2 is fixed, so the scheme buttons above must fit into rows 0 and 1, twelve at most; a
    // thirteenth would land in this same cell.
    grid->addWidget(disabled, 2, 0);
    auto* glyph = new TZEVButton(QStringLiteral("With image"));
    glyph->setObjectName(QStringLiteral("schemeGlyph"));
    glyph->SetColorScheme(TZEVButton::csNeoSky);
    glyph->SetImages(Pictures(&TZEVBDataModule::ImageListMessages));
    glyph->SetImageIndex(zevbimages::msgSuccess);
    // Spans one row and two columns, 1 and 2, to make room for the picture beside the text.
    grid->addWidget(glyph, 2, 1, 1, 2);
    right->addWidget(buttons);

    auto* misc = new QHBoxLayout;
    auto* square = new TZEVImageSquare;
    square->setObjectName(QStringLiteral("imageSquare"));
    square->SetImages(Pictures(&TZEVBDataModule::ImageListMessages));
    square->SetImageIndex(zevbimages::msgWarning);
    square->SetShowClick(true);
    misc->addWidget(square);
    auto* link = new TZEVLabel(QStringLiteral("Open the wizard"));
    link->setObjectName(QStringLiteral("wizardLink"));
    link->SetHotTrack(true);
    link->SetHotTrackColor(QColor(0, 102, 204));
    link->setCursor(Qt::PointingHandCursor);
    // The link and the Wizard button below lead to the same slot; the result it returns is dropped
    // by the signal.
    connect(link, &TZEVLabel::OnClick, this, &TControlsGallery::OpenWizard);
    misc->addWidget(link);
    auto* panel = new TZEVPanel;
    panel->setObjectName(QStringLiteral("schemePanel"));
    panel->SetColorScheme(TZEVPanel::csGrass);
    panel->SetFillDirection(TZEVPanel::fdHorizontal);
    panel->SetBevelOuter(TZEVPanel::bvLowered);
    // Holds Cyrillic letters and angle quotes, so the source must be saved and compiled as UTF-8.
    // The Latin-1 strings used for the navigation captions could not carry this text.
    panel->SetCaption(QStringLiteral("Панель: профиль «Документы»"));
    misc->addWidget(panel, 1);
    right->addLayout(misc);

    auto* bottom = new QHBoxLayout;
    auto* wizard = new TZEVButton(QStringLiteral("&Wizard..."));
    wizard->setObjectName(QStringLiteral("btnWizard"));
    connect(wizard, &QAbstractButton::clicked, this, &TControlsGallery::OpenWizard);
    bottom->addWidget(wizard);
    bottom->addStretch(1);
    auto* ok = new TZEVButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    ok->SetModalResult(QDialog::Accepted);
    auto* cancel = new TZEVButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->SetCancel(true);
    // The value 2 is neither QDialog::Accepted, which is 1, nor Rejected, which is 0. Code that
    // reads a result should therefore compare with Accepted, as RunControlsGallery does.
    cancel->SetModalResult(2);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    right->addLayout(bottom);

    // Both widgets must already be in the same window for setTabOrder to work, so this waits until
    // the layouts are filled.
    setTabOrder(theme, port);
    // The dialog is not shown yet; Qt remembers the focus widget and gives it the focus when the
    // window becomes active.
    port->setFocus();
    // Runs at the end, when the labels exist, including those that addRow created.
    ZEVPlainTextLabels(this);
}

// Blocks in the wizard's own event loop until it closes. The wizard lives on the stack, so it and
// its pages are gone when the result is returned, and each opening starts afresh.
int TControlsGallery::OpenWizard()
{
    TGalleryWizard wizard(this);
    return wizard.exec();
}

// The manager is a child of the dialog from the start, while the page control has no parent until
// it is added to the page layout below.
TGalleryWizard::TGalleryWizard(QWidget* parent)
    : QDialog(parent)
    , FManager(new TZEVWizardManager(this))
    , FPages(new TZEVPageControl)
{
    setObjectName(QStringLiteral("galleryWizard"));
    setWindowTitle(QStringLiteral("New Backup Set"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    TZEVPanel* title = TitlePanel(QStringLiteral("New Backup Set"), this);
    title->SetFontColor(Qt::white);
    outer->addWidget(title);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    // Gets no layout or buttons here; the manager puts a button into it for each page added.
    auto* side = new TZEVPanel;
    side->setObjectName(QStringLiteral("sidePanel"));
    side->SetBevelOuter(TZEVPanel::bvNone);
    // The minimum width follows the font: the width of this sample text plus 24 pixels, so the
    // buttons have room at other font sizes too.
    side->setMinimumWidth(side->fontMetrics().horizontalAdvance(QStringLiteral("Backup Type and Versions")) + 24);
    middle->addWidget(side);
    auto* pagePanel = new TZEVPanel;
    pagePanel->setObjectName(QStringLiteral("pagePanel"));
    pagePanel->SetBevelOuter(TZEVPanel::bvNone);
    auto* pageLayout = new QVBoxLayout(pagePanel);
    FPages->setObjectName(QStringLiteral("wizardPages"));
    pageLayout->addWidget(FPages);
    middle->addWidget(pagePanel, 1);
    outer->addLayout(middle, 1);

    // Three sheets; the second is switched off.
    auto* source = new QWidget;
    source->setObjectName(QStringLiteral("sheetSource"));
    auto* sf = new QFormLayout(source);
    auto* folder = new TZEVDirectoryEdit;
    folder->setObjectName(QStringLiteral("wizardFolder"));
    folder->SetText(QStringLiteral("C:\\home\\user"));
    sf->addRow(QStringLiteral("&Folder:"), folder);
    auto* options = new QWidget;
    options->setObjectName(QStringLiteral("sheetOptions"));
    auto* of = new QFormLayout(options);
    auto* versions = new TZEVValidateEdit;
    versions->setObjectName(QStringLiteral("wizardVersions"));
    versions->SetEditText(QStringLiteral("5"));
    of->addRow(QStringLiteral("&Versions:"), versions);
    auto* summary = new QWidget;
    summary->setObjectName(QStringLiteral("sheetSummary"));
    auto* sl = new QVBoxLayout(summary);
    auto* check = new QCheckBox(QStringLiteral("&Run the profile now"));
    check->setObjectName(QStringLiteral("wizardRunNow"));
    sl->addWidget(check);
    sl->addStretch(1);
    FPages->addTab(source, QStringLiteral("&Source"));
    FPages->addTab(options, QStringLiteral("&Options"));
    FPages->addTab(summary, QStringLiteral("S&ummary"));
    // With the tabs hidden, the user moves only by the side buttons and by Back and Next, so page
    // changes pass through the manager.
    FPages->SetHideAllTabs(true);
    // The manager takes the picture of a page's side button from this property of the sheet, as an
    // index into its Images list. That is why these are tree view indexes, matching the list
    // assigned below. The property name is looked up as a string, so a misspelling would go
    // unnoticed by the compiler.
    source->setProperty("ImageIndex", int(zevbimages::tvLocalFolder));
    options->setProperty("ImageIndex", int(zevbimages::tvEncryption));
    summary->setProperty("ImageIndex", int(zevbimages::tvResultSuccess));

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 8, 8, 8);
    bottom->setSpacing(6);
    bottom->addStretch(1);
    auto* back = new TZEVButton(QStringLiteral("< &Back"));
    back->setObjectName(QStringLiteral("btnBack"));
    auto* next = new TZEVButton(QStringLiteral("&Next >"));
    next->setObjectName(QStringLiteral("btnNext"));
    next->setDefault(true);
    auto* cancel = new TZEVButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->SetCancel(true);
    cancel->SetModalResult(2);
    bottom->addWidget(back);
    bottom->addWidget(next);
    bottom->addSpacing(8);
    bottom->addWidget(cancel);
    outer->addLayout(bottom);

    // The order matters from here on: first the widgets and images, then the theme, the buttons
    // and the mode, then the pages, and last the move to the first page.
    FManager->ButtonPanel = side;
    FManager->PageControl = FPages;
    FManager->Images = Pictures(&TZEVBDataModule::ImageListTreeViews);
    FManager->BackButton = back;
    FManager->NextButton = next;
    ThemeWizard(FManager, title, pagePanel, side, TZEVWizardTemplates::Create(this));
    FManager->BindButtons();
    FManager->SetWizardMode(true);
    FManager->AddPage(source, true);
    // Disabled, so Next on the source page goes from index 0 to 2. The summary is then the last
    // enabled page, and Next finishes there.
    FManager->AddPage(options, false);
    FManager->AddPage(summary, true);
    // The argument of OnFinish is dropped, since accept takes none. Finishing thus closes the
    // dialog, and exec returns Accepted.
    connect(FManager, &TZEVWizardManager::OnFinish, this, &QDialog::accept);
    // Needs at least one page in the list, as first() may not be called on an empty one.
    FManager->GoToPage(FManager->Pages.first());
    // Follows GoToPage, so the edit is on the sheet being shown when it gets the focus.
    folder->setFocus();
    ZEVPlainTextLabels(this);
    const QFontMetrics fm(font());
    // Takes the larger value for width and height separately. With a hint of 500 by 300 and
    // characters 7 wide and 15 high, the minimum is 525 by 270 and the dialog becomes 525 by 300.
    resize(sizeHint().expandedTo(QSize(fm.averageCharWidth() * 75, fm.height() * 18)));
}

// Needs a QApplication that already exists. The data module is declared before the gallery, so it
// is there when the constructor asks for pictures and is destroyed after the dialog. The result
// suits a process exit code: 0 when the gallery was accepted, 1 for any other way of closing it.
int RunControlsGallery()
{
    TZEVBDataModule data;
    TControlsGallery gallery;
    gallery.show();
    return gallery.exec() == QDialog::Accepted ? 0 : 1;
}
