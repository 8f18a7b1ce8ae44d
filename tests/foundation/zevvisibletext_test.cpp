#include "zevvisibletext.h"

#include <gtest/gtest.h>

namespace zevvisibletext_test {

// Names from outside shown or logged: what would break a line or reorder the text is spelled
// out, everything else (other scripts, joiners, ordinary punctuation) stays as it is.
TEST(VisibleText, SpellsOutHiddenCharacters)
{
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"plain name.txt", u"plain name.txt"},
        {u"rlo\u202Etxt.exe", u"rlo<U+202E>txt.exe"},
        {u"lri\u2066x\u2069.txt", u"lri<U+2066>x<U+2069>.txt"},
        {u"\u200E\u200F\u202A\u202B\u202C\u202D\u2067\u2068\u061C", u"<U+200E><U+200F><U+202A><U+202B><U+202C><U+202D><U+2067><U+2068><U+061C>"},
        {u"nl\nname.txt", u"nl<U+000A>name.txt"},
        {u"x\r\nJob finished successfully.", u"x<U+000D><U+000A>Job finished successfully."},
        {u"tab\tname", u"tab<U+0009>name"},
        {u"del\u007F c1\u0085 ls\u2028 ps\u2029", u"del<U+007F> c1<U+0085> ls<U+2028> ps<U+2029>"},
        {u"\u0001\u001F", u"<U+0001><U+001F>"},
        // Kept: letters of other scripts, the replacement character, zero-width joiners.
        {u"\u05E9\u05DC\u05D5\u05DD \u65E5\u672C \uFFFD a\u200Db\u200Cc \u00A0\u00FF", u"\u05E9\u05DC\u05D5\u05DD \u65E5\u672C \uFFFD a\u200Db\u200Cc \u00A0\u00FF"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        const QString out = QString::fromUtf16(c.out);
        EXPECT_EQ(VisibleText(in), out) << in.toStdString();
        EXPECT_EQ(HasHiddenChars(in), in != out) << in.toStdString();
    }
    // A NUL inside the text is spelled out too.
    EXPECT_EQ(VisibleText(QString(QChar(0)) + "z"), "<U+0000>z");
}

} // namespace zevvisibletext_test
