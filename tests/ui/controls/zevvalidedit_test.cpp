/*
 * Drives a validating line edit with simulated keys, clipboard pastes and setter calls, and
 * compares the shown text, the stored edit text and the numeric reads with expected values. Typed
 * keys are accepted or dropped one at a time and the text stays unformatted, while SetText and
 * paste filter the whole string and then apply the limits. Most tests use one focused edit in a
 * shown window, built anew for each test; the format table and the dialog test create their own
 * edits.
 */
#include "zevcontrolstest.h"
#include "zevvalidedit.h"

#include <QClipboard>
#include <QDialog>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include "zevbutton.h"

namespace zevvalidedit_test {

using E = TZEVValidateEdit;

namespace {

class ValidateEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the edit exists, because expected texts such as "1,234.50" and "($12.50)"
        // depend on US separators and currency.
        zevctltest::UseUsLocale();
        window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window.get());
        // The layout hands the edit to the window as its child, so the raw pointer stays valid as
        // long as the window does and must not be deleted here.
        edit = new TZEVValidateEdit;
        edit->setObjectName(QStringLiteral("edit"));
        layout->addWidget(edit);
        zevctltest::ShowActive(window.get());
        // Comes after the window is shown and active, since Qt gives a widget keyboard focus only
        // in the active window.
        edit->setFocus();
    }
    // The default locale belongs to the whole process, so it is put back for tests that run later.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Empties the edit the way a user would: select everything and delete it.
    void Clear()
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
    }

    std::unique_ptr<QWidget> window;
    TZEVValidateEdit* edit = nullptr;
};

// One row of the typing table: typed is sent key by key, and shown is the complete text expected
// afterwards.
struct TypingCase
{
    const char* name;
    E::TZEVValidateEditDisplayFormat format;
    const char* typed;
    const char* shown;
};

} // namespace

// Typing drops refused keys and never reformats.
TEST_F(ValidateEditTest, TypingKeepsOnlyAcceptedKeys)
{
    // A refused key is skipped and the keys after it still count: "1.2.3" loses its second point
    // and ends as "1.23". In "1.5e-3e" the minus is taken because it follows the exponent letter,
    // and the second e is dropped.
    const TypingCase cases[] = {
        {"integer refuses letters", E::dfInteger, "12ab3", "123"},
        {"integer takes one leading minus", E::dfInteger, "-5-", "-5"},
        {"integer refuses a minus after digits", E::dfInteger, "5-", "5"},
        {"float refuses a second separator", E::dfFloat, "1.2.3", "1.23"},
        {"float takes a sign and a separator", E::dfFloat, "-0.5", "-0.5"},
        {"year takes four characters", E::dfYear, "202456", "2024"},
        {"binary takes 0 and 1", E::dfBinary, "102101", "10101"},
        {"hex", E::dfHex, "fFgG9", "fF9"},
        {"octal", E::dfOctal, "1789", "17"},
        {"alphabetic", E::dfAlphabetic, "a1b2", "ab"},
        {"alphanumeric", E::dfAlphaNumeric, "a1-b2", "a1b2"},
        {"scientific", E::dfScientific, "1.5e-3e", "1.5e-3"},
        {"scientific refuses a separator after the exponent", E::dfScientific, "2e4.", "2e4"},
        {"scientific refuses e at position 1", E::dfScientific, "e12", "12"},
        {"none takes anything", E::dfNone, "a-1 .", "a-1 ."},
        {"typed text past the maximum stays", E::dfInteger, "70000", "70000"},
    };
    for (const TypingCase& c : cases) {
        SCOPED_TRACE(c.name);
        edit->SetDisplayFormat(c.format);
        edit->SetAllowEmpty(true);
        // Only the integer rows get the maximum. Typing 70000 against 65535 leaves 70000 in place,
        // whereas SetText with the same limit gives 65535.
        edit->SetHasMaxValue(c.format == E::dfInteger);
        edit->SetMaxValue(65535);
        Clear();
        QTest::keyClicks(edit, QLatin1String(c.typed));
        EXPECT_EQ(edit->text(), QLatin1String(c.shown));
        // The rows share one edit, so the limit and the format are put back before the next row.
        edit->SetHasMaxValue(false);
        edit->SetDisplayFormat(E::dfInteger);
    }
}

TEST_F(ValidateEditTest, MinusAtStartNeedsNoSignOrASelection)
{
    QTest::keyClicks(edit, QStringLiteral("-5"));
    ASSERT_EQ(edit->text(), QStringLiteral("-5"));
    // With the cursor before the existing sign, a minus would be in a legal place; it is refused
    // because the text already has one.
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Minus);
    EXPECT_EQ(edit->text(), QStringLiteral("-5")) << "a second minus without a selection";
    edit->selectAll();
    // The key replaces the selection, so the old sign inside it does not count against the new
    // one.
    QTest::keyClick(edit, Qt::Key_Minus);
    EXPECT_EQ(edit->text(), QStringLiteral("-")) << "the whole text selected";
}

TEST_F(ValidateEditTest, SetTextFiltersLimitsAndFormats)
{
    struct Case
    {
        const char* name;
        E::TZEVValidateEditDisplayFormat format;
        // A null setup means the edit keeps its default options.
        std::function<void(E*)> setup;
        const char* text;
        const char* shown;
    };
    // Limits work only with their Has flag: a maximum of 10 without it leaves 50 alone.
    // TrimDecimals cuts trailing zeros from the number part only, so 12.50% becomes 12.5% and
    // 1.50E+03 becomes 1.5E+03. The currency row that starts from "($1,234.50)" shows that
    // formatted output can be read back in.
    const Case cases[] = {
        {"letters only show 0", E::dfInteger, nullptr, "abc", "0"},
        {"letters only, AllowEmpty", E::dfInteger, [](E* e) { e->SetAllowEmpty(true); }, "abc", ""},
        {"above the maximum", E::dfInteger, [](E* e) { e->SetHasMaxValue(true); e->SetMaxValue(65535); }, "70000", "65535"},
        {"below the minimum", E::dfInteger, [](E* e) { e->SetHasMinValue(true); e->SetMinValue(10); }, "5", "10"},
        {"limits without Has flags", E::dfInteger, [](E* e) { e->SetMaxValue(10); e->SetMinValue(5); }, "50", "50"},
        {"limits without Has flags, below", E::dfInteger, [](E* e) { e->SetMinValue(5); }, "1", "1"},
        {"ZeroEmpty", E::dfInteger, [](E* e) { e->SetZeroEmpty(true); }, "0", ""},
        {"prefix and suffix", E::dfInteger, [](E* e) { e->SetDisplayPrefix(QStringLiteral("# ")); e->SetDisplaySuffix(QStringLiteral(" MB")); }, "12", "# 12 MB"},
        {"float places", E::dfFloat, [](E* e) { e->SetDecimalPlaces(2); }, "1234.5", "1,234.50"},
        {"TrimDecimals", E::dfFloat, [](E* e) { e->SetDecimalPlaces(3); e->SetTrimDecimals(true); }, "1.5", "1.5"},
        {"TrimDecimals drops the separator", E::dfFloat, [](E* e) { e->SetDecimalPlaces(3); e->SetTrimDecimals(true); }, "2", "2"},
        {"percent", E::dfPercent, [](E* e) { e->SetDecimalPlaces(1); }, "12.24", "12.2%"},
        {"TrimDecimals keeps the percent sign", E::dfPercent, [](E* e) { e->SetDecimalPlaces(2); e->SetTrimDecimals(true); }, "12.5", "12.5%"},
        {"scientific", E::dfScientific, [](E* e) { e->SetDecimalPlaces(2); }, "1.5e3", "1.50E+03"},
        {"scientific TrimDecimals keeps the exponent", E::dfScientific, [](E* e) { e->SetDecimalPlaces(2); e->SetTrimDecimals(true); }, "1.5e3", "1.5E+03"},
        {"currency", E::dfCurrency, nullptr, "-12.5", "($12.50)"},
        {"currency from its own display", E::dfCurrency, nullptr, "($1,234.50)", "($1,234.50)"},
        {"hex keeps its text", E::dfHex, [](E* e) { e->SetZeroEmpty(true); }, "0", "0"},
        {"year", E::dfYear, nullptr, "19999", "1999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh edit for each row keeps options such as a prefix or a limit from leaking into
        // the next one.
        auto* e = new TZEVValidateEdit(window.get());
        e->SetDisplayFormat(c.format);
        if (c.setup)
            c.setup(e);
        // Setup has already run, so its options are in force when the text is filtered and
        // formatted.
        e->SetText(QLatin1String(c.text));
        EXPECT_EQ(e->text(), QString::fromUtf8(c.shown));
        delete e;
    }
}

TEST_F(ValidateEditTest, PasteRefiltersTheWholeText)
{
    // The minus follows a digit, so filtering drops it and joins the digits to "12".
    QApplication::clipboard()->setText(QStringLiteral("1-2"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("12"));
    EXPECT_EQ(edit->EditText(), QStringLiteral("12"));

    // A pasted value is limited too.
    edit->SetHasMaxValue(true);
    edit->SetMaxValue(100);
    Clear();
    // Filtering comes before the limit: "5x00" becomes 500, which is then cut to 100.
    QApplication::clipboard()->setText(QStringLiteral("5x00"));
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("100"));
}

TEST_F(ValidateEditTest, ContextMenuPasteRefilters)
{
    QApplication::clipboard()->setText(QStringLiteral("4-2x"));
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), edit->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(edit, &event);
    QMenu* menu = nullptr;
    // The menu is found among the visible top-level widgets, which works because sending the event
    // returns while the menu is still open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
            menu = m;
    ASSERT_TRUE(menu);
    QAction* paste = nullptr;
    // Compared by its beginning, because QLineEdit can append the shortcut to the action's text.
    for (QAction* a : menu->actions())
        if (a->text().startsWith(QLatin1String("&Paste")))
            paste = a;
    ASSERT_TRUE(paste);
    paste->trigger();
    menu->close();
    EXPECT_EQ(edit->text(), QStringLiteral("42"));
}

TEST_F(ValidateEditTest, EscapeRestoresTheTextAtFocusIn)
{
    // The second edit takes the focus away, so that coming back produces a new focus-in with "42"
    // already in place as the text to restore.
    auto* other = new QLineEdit(window.get());
    window->layout()->addWidget(other);
    other->show();
    zevctltest::ShowActive(window.get());
    edit->SetEditText(QStringLiteral("42"));
    other->setFocus();
    QApplication::processEvents();
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(edit->hasFocus());
    // Puts the cursor at the end, so the typed 9 gives "429".
    edit->setCursorPosition(2);
    QTest::keyClicks(edit, QStringLiteral("9"));
    ASSERT_EQ(edit->text(), QStringLiteral("429"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), QStringLiteral("42"));
    EXPECT_EQ(edit->selectedText(), QStringLiteral("42"));
}

TEST_F(ValidateEditTest, EscapeInTheEditDoesNotCancelTheDialog)
{
    QDialog dialog;
    auto* layout = new QHBoxLayout(&dialog);
    auto* e = new TZEVValidateEdit;
    e->SetEditText(QStringLiteral("7"));
    auto* cancel = new TZEVButton(QStringLiteral("Cancel"));
    // Makes this the button that Escape would press. The edit has a changed text, so it must use
    // up the key itself: the text returns to "7" and the dialog stays open.
    cancel->SetCancel(true);
    cancel->SetModalResult(2);
    layout->addWidget(e);
    layout->addWidget(cancel);
    zevctltest::ShowActive(&dialog);
    e->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(e, QStringLiteral("3"));
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(e->text(), QStringLiteral("7"));
}

TEST_F(ValidateEditTest, ValueReadsAndFormatChanges)
{
    edit->SetEditText(QStringLiteral("1234"));
    EXPECT_EQ(edit->AsInteger(), 1234);
    EXPECT_DOUBLE_EQ(edit->AsFloat(), 1234.0);
    EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    // The digits 1234 would also be valid hexadecimal, so the empty value comes from the change of
    // format and not from the character filter.
    edit->SetDisplayFormat(E::dfHex);
    EXPECT_EQ(edit->EditText(), QString()) << "integer to hexadecimal empties the value";
    EXPECT_EQ(edit->AsInteger(), 0);
    edit->SetEditText(QStringLiteral("ff"));
    edit->SetDisplayFormat(E::dfFloat);
    EXPECT_DOUBLE_EQ(edit->AsFloat(), 0.0) << "hexadecimal to a numeric format gives 0";

    edit->SetEditText(QStringLiteral("2.5"));
    // "2.5" holds no letter, so filtering it again leaves nothing.
    edit->SetDisplayFormat(E::dfAlphabetic);
    EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(edit->EditText(), QString()) << "refiltered for letters";

    edit->SetDisplayFormat(E::dfScientific);
    edit->SetEditText(QStringLiteral("2.5e2"));
    EXPECT_DOUBLE_EQ(edit->AsFloat(), 250.0);

    edit->SetDisplayFormat(E::dfYear);
    // The limit of four characters belongs to the year format and must be lifted again on leaving
    // it.
    EXPECT_EQ(edit->maxLength(), 4);
    edit->SetDisplayFormat(E::dfInteger);
    EXPECT_GT(edit->maxLength(), 4);

    edit->SetDisplayFormat(E::dfInteger);
    // The setter called last wins and moves the other limit along, which keeps the minimum at or
    // below the maximum. Setting 10 and then 5 gives 5 for both; a minimum of 20 then lifts the
    // maximum to 20. This holds without the Has flags.
    edit->SetMinValue(10);
    edit->SetMaxValue(5);
    EXPECT_EQ(edit->MinValue(), 5) << "a maximum below the minimum lowers it";
    edit->SetMinValue(20);
    EXPECT_EQ(edit->MaxValue(), 20) << "a minimum above the maximum raises it";
}

TEST_F(ValidateEditTest, NegativeCurrencyFormatsOfLocales)
{
    // "($1.00)", "-1,00 €"
    EXPECT_EQ(TZEVValidateEdit::NegativeCurrencyFormat(QLocale(QLocale::English, QLocale::UnitedStates)), 0);
    EXPECT_EQ(TZEVValidateEdit::NegativeCurrencyFormat(QLocale(QLocale::German, QLocale::Germany)), 8);
}

} // namespace zevvalidedit_test
