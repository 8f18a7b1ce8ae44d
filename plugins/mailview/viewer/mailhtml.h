// The HTML a mail body is shown with: the mail's markup read by one tokenizer of our own, and only
// known elements and attributes, with values this code checked, written out again well formed.
// Qt's parser only ever reads what the writer here wrote.
#pragma once

#include <QString>

class TMailHtml {
public:
    // What is written at most, by construction. Beyond a bound an element is left out and its
    // text goes into the element around it (the rest of a table then reads as text after it,
    // blanks between its cells); pictures beyond theirs are left out; text beyond the cost is cut.
    static constexpr qsizetype MaxInputChars = 512 * 1024; // more is not read
    static constexpr int MaxDepth = 24;                    // elements open at once
    static constexpr int MaxTableNesting = 6;
    // What Qt's parse and layout of the document cost at most (on the load's worker, which hands
    // the laid-out document to the window), in units of about a tenth of a microsecond, as the
    // mail bench measures them:
    // - a character of text CharCost (half that in the first ShortBlockChars of a block outside
    //   tables, twice that in a word longer than 64); a change of script or direction, and a
    //   character that sets a direction, and a tab in preformatted text, ScriptChangeCost more
    //   (twice that in such a word); a letter of a script other than Latin, Greek and Cyrillic
    //   ComplexScriptCost more (five times that in Thai, Lao, Khmer and Myanmar, twice that in
    //   Chinese and Japanese, whose letters are each a place to break and one script, and for a
    //   picture character beyond the basic plane; outside tables half that in a short block and
    //   twice that in a long one); a mark MarkCost more;
    // - an element ElementCost (a block twice that, a line break three times, a line of
    //   preformatted text once; an item of a list ListItemCost more for each item before it); an
    //   inline element FormatCost more, once, for the run of text the parse splits off in its
    //   format;
    // - a place of a table's grid (its rows times its columns, cells spanning rows pushing the
    //   cells below them aside as the document places them) GridCost;
    // all of it twice as much for each table around it (a table lays its cells out once to
    // measure them and once more at their widths, so a nested table is laid out again in each
    // pass over its parents); and each font the document has not used before (family, size,
    // weight and slant) NewFontCost, once.
    static constexpr qint64 MaxCost = 1300000;
    static constexpr qint64 CharCost = 2;
    static constexpr qsizetype ShortBlockChars = 4096;
    static constexpr qint64 ScriptChangeCost = 32;
    static constexpr qint64 ComplexScriptCost = 2;
    static constexpr qint64 MarkCost = 16;
    static constexpr int MaxMarks = 30; // marks and format characters in a row
    static constexpr qint64 ElementCost = 40;
    static constexpr qint64 ListItemCost = 1;
    static constexpr qint64 FormatCost = 160;
    static constexpr qint64 GridCost = 100;
    static constexpr qint64 NewFontCost = 4000;
    static constexpr int MaxFontFamilies = 8; // distinct ones in a mail, of the installed ones
    static constexpr int MaxListItems = 500; // in one list (numbering them costs the square)
    static constexpr int MaxPictures = 50;
    static constexpr int MaxSpan = 20;           // colspan and rowspan
    static constexpr int MaxPixels = 1000;       // widths and heights
    static constexpr int MaxUnbrokenText = 1024; // then a line may break there

    struct TFigures {
        qsizetype Elements = 0; // elements written
        int Depth = 0;          // the most open at once
        int TableNesting = 0;   // the deepest table
        int Pictures = 0;
        qsizetype TextChars = 0;
        qint64 Cost = 0;
        bool Cut = false; // text or input beyond its bound was left out
    };

    // Our HTML for the mail's: a whole document, every element closed.
    static QString Rewrite(QStringView html, TFigures* figures = nullptr);

    // The text of the mail's markup, for a mail whose HTML is too large or too costly to show:
    // blocks, rows and line breaks as lines, cells apart by tabs, nothing of scripts and style
    // sheets, a place to break in a word after each MaxUnbrokenText characters, no more than
    // MaxMarks marks and format characters in a row; read from the first MaxTextInputChars.
    static constexpr qsizetype MaxTextInputChars = 4 * MaxInputChars;
    static QString Text(QStringView html);

    // A text as the viewer's plain-text pages show it. Such a page lays its text out line by line
    // as it scrolls, a whole line at a time, and makes a block for each line when the text is
    // set: a line is broken where its layout would cost more than MaxLineCost units (a character
    // a unit; a change of script or direction, and a character that sets a direction,
    // ScriptChangeCost more, a direction control 3 * ScriptChangeCost / CharCost more again; a
    // mark MarkCost more; a letter of a shaped script as ScriptCost says, halved; a tab a unit
    // more for each tab before it in its line), a line separator ends a line as a line feed does,
    // a word gets a place to break after MaxUnbrokenText characters, no more than MaxMarks marks
    // and format characters follow one another, and no more than MaxShownChars characters in
    // MaxShownLines lines are shown. The page then costs the window's thread no more than a
    // screenful of such lines at a time, however little room each takes.
    static constexpr qsizetype MaxShownChars = 1024 * 1024;
    static constexpr qsizetype MaxShownLines = 10000;
    static constexpr qint64 MaxLineCost = 4 * 1024;
    enum ETextCut { tcNone, tcChars, tcLines }; // what the shown text was cut at
    static QString ShownText(QStringView text, ETextCut* cut = nullptr);
};
