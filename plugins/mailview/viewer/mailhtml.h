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
    // What Qt's parse and layout of the document cost at most, in units of about a microsecond:
    // a character of text costs 1 (2 in a word longer than 64), an element ElementCost, a place of a table's grid (its rows
    // times its columns) GridCost; all of it twice as much for each table around it (a nested
    // table is laid out again in each pass over its parents).
    static constexpr qint64 MaxCost = 100000;
    static constexpr qint64 ElementCost = 20;
    static constexpr qint64 GridCost = 40;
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

    // Our HTML for the mail's: a whole document, every element closed; the note ends it when
    // something was cut.
    static QString Rewrite(QStringView html, TFigures* figures = nullptr, const QString& cutNote = {});
};
