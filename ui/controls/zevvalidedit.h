// Single-line edit that accepts only the characters of a display format and shows its value
// formatted (ports, counts, days, sizes of the dialogs).
#pragma once
#include <QLineEdit>
#include <QString>

// Line edit with a value text apart from its window text. Set the format before the check
// characters and the value: a format change can replace the check characters and can clear or
// refilter the text. While loading, the limit setters store their values without applying them.
class TZEVCustomValidateEdit : public QLineEdit
{
    Q_OBJECT
public:
    enum TZEVValidateEditDisplayFormat {
        // The values index kRules in the source file, so order and count must match that table.
        dfAlphabetic, dfAlphaNumeric, dfBinary, dfCheckChars, dfCurrency, dfCustom, dfFloat,
        dfFloatGeneral, dfHex, dfInteger, dfNonCheckChars, dfNone, dfOctal, dfPercent,
        dfScientific, dfYear
    };
    Q_ENUM(TZEVValidateEditDisplayFormat)

    explicit TZEVCustomValidateEdit(QWidget* parent = nullptr);

    // Accepts or refuses `key` typed at the 1-based `position` of `text`; may change `key` to
    // the form in which it is kept.
    virtual bool IsValidChar(const QString& text, QChar& key, int position) const;
    // Calls IsValidChar() for each character, so overriding that method changes typing and
    // filtering together.
    virtual QString FilterText(const QString& text) const;

    // The window text (prefix and suffix included); setting it also sets EditText.
    QString GetText() const { return text(); }
    void SetText(const QString& value);

    // After typing this is the raw text without prefix and suffix, possibly with group separators
    // or a currency symbol; SetEditText() stores the filtered form.
    QString EditText() const { return FEditText; }
    void SetEditText(const QString& value);

    TZEVValidateEditDisplayFormat DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(TZEVValidateEditDisplayFormat value);
    QString DisplayPrefix() const { return FDisplayPrefix; }
    void SetDisplayPrefix(const QString& value);
    QString DisplaySuffix() const { return FDisplaySuffix; }
    void SetDisplaySuffix(const QString& value);
    bool AutoAlignment() const { return FAutoAlignment; }
    // Takes effect with the next format change; the present alignment stays.
    void SetAutoAlignment(bool value) { FAutoAlignment = value; }
    uint DecimalPlaces() const { return FDecimalPlaces; }
    void SetDecimalPlaces(uint value);
    bool HasMinValue() const { return FHasMinValue; }
    void SetHasMinValue(bool value);
    bool HasMaxValue() const { return FHasMaxValue; }
    void SetHasMaxValue(bool value);
    double MinValue() const { return FMinValue; }
    void SetMinValue(double value);
    double MaxValue() const { return FMaxValue; }
    void SetMaxValue(double value);
    bool AllowEmpty() const { return FAllowEmpty; }
    void SetAllowEmpty(bool value);
    bool ZeroEmpty() const { return FZeroEmpty; }
    void SetZeroEmpty(bool value);
    bool TrimDecimals() const { return FTrimDecimals; }
    void SetTrimDecimals(bool value);
    QString CheckChars() const { return FCheckChars; }
    // Does not refilter the present text. The set is consulted by dfCheckChars, dfNonCheckChars,
    // dfBinary, dfHex, dfOctal, dfYear and dfScientific; the other formats have fixed rules.
    void SetCheckChars(const QString& value) { FCheckChars = value; }
    // While set (a form being built), format changes and limits do not convert the value.
    void SetLoading(bool value) { FLoading = value; }

    // The three readers give 0 for unreadable text and for dfBinary, dfHex and dfOctal, whose
    // digits are available from EditText().
    qint64 AsInteger() const;
    double AsFloat() const;
    double AsCurrency() const;
    void SetAsFloat(double value);
    void SetAsInteger(qint64 value);

    // The user's negative currency format as the Windows values 0-15 (taken from the locale).
    static int NegativeCurrencyFormat(const QLocale& locale);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool IsNumeric() const;
    bool IsLimitedFormat() const;
    void ApplyLimits();
    void Redisplay();
    void TextEdited(const QString& text);
    void Refilter();
    int KeyPosition() const;
    double ToFloat(const QString& text) const;
    QString FloatText(double value) const;

    TZEVValidateEditDisplayFormat FDisplayFormat = dfInteger;
    QString FEditText;
    QString FDisplayPrefix, FDisplaySuffix;
    bool FAutoAlignment = true;
    // Digits after the separator; in dfFloatGeneral significant digits, where 0 stands for 15.
    uint FDecimalPlaces = 0;
    bool FHasMinValue = false, FHasMaxValue = false;
    double FMinValue = 0, FMaxValue = 0;
    bool FAllowEmpty = false, FZeroEmpty = false, FTrimDecimals = false;
    QString FCheckChars = QStringLiteral("01234567890");
    // Set while Redisplay() writes the window text, so that TextEdited() does not take formatted
    // text for input.
    bool FChanging = false;
    // Set while ApplyLimits() corrects the value, to end the recursion through SetAsFloat().
    bool FLimiting = false;
    bool FLoading = false;
    // FEditText as it was at the last focus-in; Escape puts it back.
    QString FRestoreText;
};

// Publishes settings and value as Qt properties, so that forms and setProperty() can reach them;
// the behaviour is that of the base class. CheckChars and the loading state are not among the
// properties and have to be set in code.
class TZEVValidateEdit : public TZEVCustomValidateEdit
{
    Q_OBJECT
    Q_PROPERTY(TZEVValidateEditDisplayFormat DisplayFormat READ DisplayFormat WRITE SetDisplayFormat)
    Q_PROPERTY(QString EditText READ EditText WRITE SetEditText)
    Q_PROPERTY(QString DisplayPrefix READ DisplayPrefix WRITE SetDisplayPrefix)
    Q_PROPERTY(QString DisplaySuffix READ DisplaySuffix WRITE SetDisplaySuffix)
    Q_PROPERTY(bool AutoAlignment READ AutoAlignment WRITE SetAutoAlignment)
    Q_PROPERTY(uint DecimalPlaces READ DecimalPlaces WRITE SetDecimalPlaces)
    Q_PROPERTY(bool HasMinValue READ HasMinValue WRITE SetHasMinValue)
    Q_PROPERTY(bool HasMaxValue READ HasMaxValue WRITE SetHasMaxValue)
    Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(bool AllowEmpty READ AllowEmpty WRITE SetAllowEmpty)
    Q_PROPERTY(bool ZeroEmpty READ ZeroEmpty WRITE SetZeroEmpty)
    Q_PROPERTY(bool TrimDecimals READ TrimDecimals WRITE SetTrimDecimals)
public:
    using TZEVCustomValidateEdit::TZEVCustomValidateEdit;
};
