// HTML bodies of the kinds ordinary mail programs and senders write, built here as such mails
// are: a newsletter in the common centred-column layout of six nested tables, a bank statement
// of 150 rows, an invoice, a digest of plain paragraphs and a reply thread with quoted blocks,
// in English and in languages of other scripts.
// The viewer's tests check that each shows whole; the mail bench times Qt's layout of them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace htmlsamples {

// The languages samples are written in: the words of each, and whether blanks part them.
enum ELanguage { lgEnglish, lgChinese, lgJapanese, lgArabic, lgHebrew };

// Words of ordinary prose, picked in turn from a list so that texts read as text. Chinese and
// Japanese are written without blanks; Arabic and Hebrew text holds numbers and Latin names, as
// mails in them do.
inline QByteArray Prose(int words, int seed = 0, ELanguage language = lgEnglish)
{
    static const QList<QByteArray> lists[] = {
        QByteArray("the garden season offers delivery new customers order with our team week report meeting "
                   "agenda project update please find attached summary results quarter budget plans and for "
                   "schedule review draft changes thanks regards account balance payment received invoice "
                   "shipped tomorrow morning office details question answer product service support release "
                   "version feature customer price today").split(' '),
        QByteArray("\u6211\u4eec \u7684 \u82b1\u56ed \u5b63\u8282 \u65b0 \u5ba2\u6237 \u8ba2\u5355 "
                   "\u56e2\u961f \u62a5\u544a \u4f1a\u8bae \u9879\u76ee \u66f4\u65b0 \u8bf7 \u67e5\u770b "
                   "\u9644\u4ef6 \u603b\u7ed3 \u7ed3\u679c \u9884\u7b97 \u8ba1\u5212 \u548c \u65f6\u95f4 "
                   "\u5ba1\u6838 \u8349\u7a3f \u8c22\u8c22 \u8d26\u6237 \u4f59\u989d \u4ed8\u6b3e "
                   "\u53d1\u7968 \u660e\u5929 \u529e\u516c\u5ba4 \u95ee\u9898 \u4ea7\u54c1 \u670d\u52a1 "
                   "\u4ef7\u683c \u4eca\u5929").split(' '),
        QByteArray("\u79c1\u305f\u3061 \u306e \u5ead \u5b63\u7bc0 \u65b0\u3057\u3044 \u304a\u5ba2\u69d8 "
                   "\u6ce8\u6587 \u30c1\u30fc\u30e0 \u5831\u544a \u4f1a\u8b70 \u8a08\u753b \u66f4\u65b0 "
                   "\u3054\u78ba\u8a8d \u304f\u3060\u3055\u3044 \u6dfb\u4ed8 \u7d50\u679c \u4e88\u7b97 "
                   "\u3068 \u65e5\u7a0b \u5909\u66f4 \u53e3\u5ea7 \u6b8b\u9ad8 \u652f\u6255\u3044 "
                   "\u8acb\u6c42\u66f8 \u767a\u9001 \u660e\u65e5 \u4e8b\u52d9\u6240 \u8a73\u7d30 "
                   "\u8cea\u554f \u88fd\u54c1 \u30b5\u30fc\u30d3\u30b9 \u4fa1\u683c \u4eca\u65e5").split(' '),
        QByteArray("\u0646\u062d\u0646 \u0627\u0644\u062d\u062f\u064a\u0642\u0629 \u0627\u0644\u0645\u0648\u0633\u0645 "
                   "\u0639\u0631\u0648\u0636 \u062c\u062f\u064a\u062f \u0627\u0644\u0639\u0645\u0644\u0627\u0621 "
                   "\u0637\u0644\u0628 \u0645\u0639 \u0641\u0631\u064a\u0642 \u0627\u0644\u0623\u0633\u0628\u0648\u0639 "
                   "\u062a\u0642\u0631\u064a\u0631 \u0627\u062c\u062a\u0645\u0627\u0639 \u0645\u0634\u0631\u0648\u0639 "
                   "\u062a\u062d\u062f\u064a\u062b \u064a\u0631\u062c\u0649 \u0627\u0644\u0645\u0631\u0641\u0642 "
                   "\u0645\u0644\u062e\u0635 \u0627\u0644\u0646\u062a\u0627\u0626\u062c \u0627\u0644\u0645\u064a\u0632\u0627\u0646\u064a\u0629 "
                   "\u0648 \u062c\u062f\u0648\u0644 \u0634\u0643\u0631\u0627 \u0627\u0644\u062d\u0633\u0627\u0628 "
                   "\u0627\u0644\u0631\u0635\u064a\u062f \u0627\u0644\u062f\u0641\u0639 \u0627\u0644\u0641\u0627\u062a\u0648\u0631\u0629 "
                   "\u063a\u062f\u0627 \u0627\u0644\u0645\u0643\u062a\u0628 \u0633\u0624\u0627\u0644 "
                   "\u0627\u0644\u0645\u0646\u062a\u062c \u0627\u0644\u062e\u062f\u0645\u0629 \u0627\u0644\u0633\u0639\u0631 "
                   "\u0627\u0644\u064a\u0648\u0645").split(' '),
        QByteArray("\u05d0\u05e0\u05d7\u05e0\u05d5 \u05d4\u05d2\u05d9\u05e0\u05d4 \u05d4\u05e2\u05d5\u05e0\u05d4 "
                   "\u05de\u05d1\u05e6\u05e2\u05d9\u05dd \u05d7\u05d3\u05e9 \u05dc\u05e7\u05d5\u05d7\u05d5\u05ea "
                   "\u05d4\u05d6\u05de\u05e0\u05d4 \u05e2\u05dd \u05e6\u05d5\u05d5\u05ea \u05e9\u05d1\u05d5\u05e2 "
                   "\u05d3\u05d5\u05d7 \u05e4\u05d2\u05d9\u05e9\u05d4 \u05e4\u05e8\u05d5\u05d9\u05e7\u05d8 "
                   "\u05e2\u05d3\u05db\u05d5\u05df \u05d1\u05d1\u05e7\u05e9\u05d4 \u05de\u05e6\u05d5\u05e8\u05e3 "
                   "\u05e1\u05d9\u05db\u05d5\u05dd \u05ea\u05d5\u05e6\u05d0\u05d5\u05ea \u05ea\u05e7\u05e6\u05d9\u05d1 "
                   "\u05d5 \u05dc\u05d5\u05d7 \u05ea\u05d5\u05d3\u05d4 \u05d7\u05e9\u05d1\u05d5\u05df "
                   "\u05d9\u05ea\u05e8\u05d4 \u05ea\u05e9\u05dc\u05d5\u05dd \u05d7\u05e9\u05d1\u05d5\u05e0\u05d9\u05ea "
                   "\u05de\u05d7\u05e8 \u05de\u05e9\u05e8\u05d3 \u05e9\u05d0\u05dc\u05d4 \u05de\u05d5\u05e6\u05e8 "
                   "\u05e9\u05d9\u05e8\u05d5\u05ea \u05de\u05d7\u05d9\u05e8 \u05d4\u05d9\u05d5\u05dd").split(' '),
    };
    const QList<QByteArray>& list = lists[language];
    const int count = int(list.size());
    // Chinese and Japanese lists have blanks only as separators for split; none of them reaches
    // the text, so there the words follow one another directly.
    const bool blanks = language != lgChinese && language != lgJapanese;
    // Numbers and a Latin name run left to right inside Arabic and Hebrew lines, so the layout has
    // to reorder mixed runs. They replace the word picked at that place: with seed 0, i = 6 gives
    // "232.16" and i = 9 gives "Garden Shop". Where both tests hold, the number wins.
    const bool rightToLeft = language == lgArabic || language == lgHebrew;
    QByteArray out;
    for (int i = 0; i < words; ++i) {
        // Separators go in front of a word, so the first word gets none and the text can't end in
        // one. The full stop is tested before the comma: in Chinese at i = 10 both conditions hold
        // and only the stop is written, while i = 5 and i = 15 get the comma.
        if (i && i % 11 == 10)
            out += blanks ? ". " : language == lgChinese ? "\u3002" : "\u3002";
        else if (i && blanks)
            out += " ";
        else if (i && i % 5 == 0)
            out += "\u3001";
        // The step of 7 scatters neighbouring words, and i / count moves the start on by one after
        // each round, so that a long text doesn't repeat the same round. English has 54 words:
        // seed 0 picks entries 0, 7 and 14, "the", "order" and "agenda"; seed 1 starts at 13,
        // "meeting". Equal arguments give equal text, which Digest uses for its subjects. The seed
        // must not be negative, since the remainder, and with it the index, could turn negative.
        QByteArray word = list[(i * 7 + seed * 13 + i / count) % count];
        if (rightToLeft && i % 13 == 6)
            word = QByteArray::number(10 + (i * 37 + seed) % 990) + "." + QByteArray::number(10 + i % 90);
        else if (rightToLeft && i % 17 == 9)
            word = "Garden Shop";
        // Subtracting 32 makes a capital only of an ASCII letter from a to z, so words in the
        // English list have to begin with one. Changing word leaves the shared list as it was,
        // because word is a copy.
        if (language == lgEnglish && (i == 0 || i % 11 == 0))
            word[0] = char(word[0] - 32);
        out += word;
    }
    // The closing stop is added even for a count of 0, so the result is never empty and headings
    // made with Prose end in a stop too.
    return out + (blanks ? "." : "\u3002");
}

// The common newsletter: a full-width background table holding a centred column of 600 pixels,
// sections in it, two-column article rows, cards and buttons; tables six deep at its deepest.
inline QByteArray LayoutNewsletter(int articles = 6, ELanguage language = lgEnglish)
{
    // Three tables are still open at the end of this literal: the background, the 600 pixel column
    // and the articles' section. The loop adds rows to the section, and the later appends close
    // all three in reverse order. Only the text from Prose follows the language; headings, links
    // and footer stay English, so other languages give a mail of mixed scripts. The images are
    // cid: references, which show only if the mail has parts with these ids.
    QByteArray html =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"><title>Spring news</title>"
        "<style type=\"text/css\">body{margin:0;padding:0} table{border-collapse:collapse} "
        "@media only screen and (max-width:600px){.column{width:100%!important}}</style></head>\n"
        "<body style=\"margin:0; padding:0; background-color:#eeeeee;\">\n"
        "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\" bgcolor=\"#eeeeee\"><tr>"
        "<td align=\"center\" valign=\"top\" style=\"padding:20px 10px;\">\n"
        "<table width=\"600\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\" bgcolor=\"#ffffff\" class=\"container\">\n"
        // Preheader and header.
        "<tr><td style=\"font-family:Arial, Helvetica, sans-serif; font-size:11px; color:#999999; padding:6px 20px;\">"
        "Our spring offers are here. View this mail in your browser.</td></tr>\n"
        "<tr><td bgcolor=\"#003366\" style=\"padding:20px;\">"
        "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
        "<td width=\"50%\" valign=\"middle\"><img src=\"cid:logo@news\" width=\"140\" height=\"40\" alt=\"Garden Shop\" "
        "style=\"display:block; border:0;\"></td>"
        "<td width=\"50%\" align=\"right\" valign=\"middle\" style=\"font-family:Arial, sans-serif; font-size:13px; "
        "color:#ffffff;\"><a href=\"https://shop.example.com/account\" style=\"color:#ffffff;\">My account</a> | "
        "<a href=\"https://shop.example.com/stores\" style=\"color:#ffffff;\">Stores</a></td></tr></table>"
        "</td></tr>\n"
        // Hero.
        "<tr><td style=\"padding:30px 20px 10px 20px; font-family:Georgia, serif;\">"
        "<h1 style=\"margin:0; font-size:28px; color:#003366;\">Spring offers for your garden</h1>"
        "<p style=\"font-size:15px; line-height:22px; color:#333333;\">" +
        Prose(60, 1, language) +
        "</p></td></tr>\n"
        // The articles' section: a table of its own, one row each.
        "<tr><td style=\"padding:0 20px;\"><table width=\"100%\" border=\"0\" cellpadding=\"0\" "
        "cellspacing=\"0\">\n";
    // Each pass adds one complete row and closes the three tables it opens: the row's columns, the
    // card and the button, levels four to six. With 0 articles the section is an empty table. A
    // body uses seed a + 3, which is also the seed of the next heading, so the text under offer 1
    // begins with the words of offer 2's heading; a search for these finds both.
    for (int a = 0; a < articles; ++a) {
        // Counted from 1 and used for the image id, the alternative text, the heading and the link
        // alike: the first article is "cid:article1@news" and "/offers/1".
        const QByteArray n = QByteArray::number(a + 1);
        // An article row: two columns, the right one a card with a button table inside.
        html += "<tr><td style=\"padding:10px 0;\">"
                "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
                "<td class=\"column\" width=\"260\" valign=\"top\"><img src=\"cid:article" +
                n + "@news\" width=\"260\" height=\"160\" alt=\"Article " + n +
                "\" style=\"display:block;\"></td><td width=\"20\">&nbsp;</td>"
                "<td class=\"column\" width=\"280\" valign=\"top\">"
                "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\" bgcolor=\"#f7f7f7\"><tr>"
                "<td style=\"padding:12px; font-family:Arial, sans-serif; font-size:14px; line-height:20px; "
                "color:#333333;\"><h2 style=\"margin:0 0 8px 0; font-size:18px; color:#003366;\">Offer number " +
                n + ": " + Prose(4, a + 2, language) + "</h2>" + Prose(45, a + 3, language) +
                "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" style=\"margin-top:12px;\"><tr>"
                "<td bgcolor=\"#e4572e\" style=\"padding:8px 16px; border-radius:4px;\">"
                "<a href=\"https://shop.example.com/offers/" +
                n + "?utm_source=news&amp;utm_medium=mail\" style=\"color:#ffffff; font-weight:bold; "
                "text-decoration:none;\">Shop offer " +
                n + " &rarr;</a></td></tr></table></td></tr></table></td></tr></table></td></tr>\n";
    }
    // Ends the articles' section and the row of the column that holds it; what follows is again a
    // row of the 600 pixel table.
    html += "</table></td></tr>\n";
    // A row of three products, then the footer.
    html += "<tr><td style=\"padding:10px 20px;\"><table width=\"100%\" border=\"0\" cellpadding=\"0\" "
            "cellspacing=\"0\"><tr>";
    // Unlike the articles, products count from 0: the ids are product0 to product2 and the prices
    // 19,99, 29,99 and 39,99. Seeds 20 to 22 keep their names apart from the article texts at the
    // default number of articles.
    for (int p = 0; p < 3; ++p)
        html += "<td width=\"33%\" align=\"center\" valign=\"top\" style=\"font-family:Arial, sans-serif; "
                "font-size:13px;\"><img src=\"cid:product" +
                QByteArray::number(p) + "@news\" width=\"170\" height=\"120\" alt=\"\"><br><b>" + Prose(3, p + 20, language) +
                "</b><br><font color=\"#e4572e\">&euro;&nbsp;" + QByteArray::number(19 + p * 10) +
                ",99</font></td>";
    // After the product table and the footer row, this closes the column and then the background
    // table, the last two still open.
    html += "</tr></table></td></tr>\n"
            "<tr><td bgcolor=\"#333333\" style=\"padding:20px; font-family:Arial, sans-serif; font-size:11px; "
            "line-height:16px; color:#cccccc;\" align=\"center\">Garden Shop Ltd, 12 High Street, Springfield. "
            "You receive this mail because you subscribed to our news.<br><a href=\"https://shop.example.com/"
            "unsubscribe?id=4711\" style=\"color:#cccccc;\">Unsubscribe</a> | <a href=\"https://shop.example.com/"
            "privacy\" style=\"color:#cccccc;\">Privacy</a></td></tr>\n"
            "</table>\n</td></tr></table>\n</body></html>\n";
    return html;
}

// A bank statement: letterhead and account tables around the transactions, one row each, with
// the closing balance in the last row.
inline QByteArray Statement(int rows = 150)
{
    // The opening balance is fixed text here and has to agree with the starting value of balance
    // below. The five headings set the columns that each transaction row must fill.
    QByteArray html =
        "<html><head><meta charset=\"utf-8\"><style>td{font-family:Verdana,Arial,sans-serif;font-size:12px}"
        "</style></head><body>\n<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr><td align=\"center\">"
        "<table width=\"680\" cellpadding=\"10\" cellspacing=\"0\" bgcolor=\"#ffffff\" style=\"border:1px solid "
        "#cccccc\">\n<tr><td><table width=\"100%\"><tr><td><b style=\"font-size:18px;color:#00467f\">First Example "
        "Bank</b></td><td align=\"right\">Statement of account<br>1 March to 31 March 2008</td></tr></table></td></tr>\n"
        "<tr><td><table width=\"100%\"><tr><td>Account holder: Ann Smith<br>Account: 12-3456-7890123-00</td>"
        "<td align=\"right\">Opening balance: <b>4,210.55</b></td></tr></table></td></tr>\n"
        "<tr><td><table width=\"100%\" border=\"1\" cellpadding=\"3\" cellspacing=\"0\">\n"
        "<tr bgcolor=\"#00467f\"><th><font color=\"#ffffff\">Date</font></th><th><font color=\"#ffffff\">"
        "Description</font></th><th><font color=\"#ffffff\">Paid out</font></th><th><font color=\"#ffffff\">"
        "Paid in</font></th><th><font color=\"#ffffff\">Balance</font></th></tr>\n";
    // The order matters: entries 2 and 7, the transfer and the salary, are the incoming payments,
    // and the loop picks them out by the same r % 10. Moving an entry means changing that test as
    // well.
    static const char* const payees[] = {"Card payment GROCER LTD",      "Direct debit CITY POWER",
                                         "Transfer from J SMITH",        "Card payment PETROL STATION 24",
                                         "Standing order RENT MARCH",    "Cash machine HIGH STREET",
                                         "Card payment BOOKSHOP ONLINE", "Salary EXAMPLE WORKS LTD",
                                         "Direct debit PHONE COMPANY",   "Card payment RAILWAY TICKETS"};
    // Amounts are whole cents, so sums are exact and need no rounding; 421055 is the 4,210.55 of
    // the letterhead.
    qint64 balance = 421055;
    for (int r = 0; r < rows; ++r) {
        // Gives 500 to 24499 cents, spread without a random source so that each run builds the
        // same mail. Rows 0 and 1 pay out 5.00 and 84.19; row 2 has 16338, which comes in
        // threefold as 490.14, and the balance goes 4205.55, 4121.36, 4611.50. The product is
        // computed in int, which holds for up to about 271,000 rows.
        const qint64 amount = 500 + (r * 7919) % 24000;
        const bool in = r % 10 == 7 || r % 10 == 2;
        balance += in ? amount * 3 : -amount;
        // The remainder is taken from the absolute value, or -1234 would come out with a second
        // minus sign instead of as "-12.34". Padding keeps 5 cents as "05".
        const auto money = [](qint64 cents) {
            return QByteArray::number(cents / 100) + "." + QByteArray::number(qAbs(cents) % 100).rightJustified(2, '0');
        };
        // Five rows share a day, so the default 150 rows run from 01 to 30 March, and 155 is the
        // most that stays within the month. The reference grows by 37 a row and is thus different
        // in each. One of the two amount cells is left empty but still written, or the balance
        // would slip into the wrong column.
        html += QByteArray("<tr") + (r % 2 ? " bgcolor=\"#f2f6fa\"" : "") + "><td>" +
                QByteArray::number(1 + r / 5).rightJustified(2, '0') + ".03.2008</td><td>" + payees[r % 10] +
                " ref " + QByteArray::number(100000 + r * 37) + "</td><td align=\"right\">" +
                (in ? QByteArray() : money(amount)) + "</td><td align=\"right\">" +
                (in ? money(amount * 3) : QByteArray()) + "</td><td align=\"right\">" + money(balance) +
                "</td></tr>\n";
    }
    // Only whole units are written here, so after three rows the text is "4611" where the last
    // transaction row shows "4611.50". A test looking for the closing balance has to expect this
    // shorter form.
    html += "</table></td></tr>\n<tr><td>Closing balance: <b>" + QByteArray::number(balance / 100) +
            "</b>. Questions about your statement? Call us or write to service@bank.example.com.</td></tr>\n"
            "</table></td></tr></table></body></html>\n";
    return html;
}

// An invoice: sender and customer blocks, 24 item rows with quantities and prices, totals.
inline QByteArray Invoice(int items = 24)
{
    // No charset is declared, and none is needed while the text stays ASCII: the item names come
    // from Prose in English, and this function takes no language.
    QByteArray html =
        "<html><body style=\"font-family:Helvetica,Arial,sans-serif;font-size:13px;color:#222222\">\n"
        "<table width=\"640\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\"><tr><td>"
        "<table width=\"100%\"><tr><td valign=\"top\"><img src=\"cid:logo@office\" width=\"160\" height=\"50\"><br>"
        "Office Supplies Ltd<br>7 Market Square<br>Springfield</td><td align=\"right\" valign=\"top\"><h2>Invoice "
        "2008-0457</h2>Date: 4 March 2008<br>Due: 3 April 2008</td></tr></table>\n"
        "<p><b>Bill to:</b><br>Bob Jones<br>Jones &amp; Partners<br>22 Mill Lane, Shelbyville</p>\n"
        "<table width=\"100%\" cellpadding=\"4\" cellspacing=\"0\" border=\"1\"><tr bgcolor=\"#dddddd\"><th>#</th>"
        "<th align=\"left\">Item</th><th>Quantity</th><th align=\"right\">Unit price</th><th align=\"right\">"
        "Amount</th></tr>\n";
    // Summed in cents from the same products that the rows print, so the total agrees with the
    // amounts shown.
    qint64 total = 0;
    for (int i = 0; i < items; ++i) {
        // Quantities run from 1 to 7 and start again; prices lie between 1.99 and 91.98. Item 1 is
        // 1 at 1.99, item 2 is 2 at 37.70, which makes 75.40 and a total of 77.39 so far.
        const int quantity = 1 + i % 7;
        const qint64 price = 199 + (i * 3571) % 9000;
        total += quantity * price;
        // The amount is multiplied before it is divided: for item 2, 2 * 3770 / 100 gives 75 and
        // the remainder 40. Dividing the price first would lose its cents and give 74.
        html += "<tr><td>" + QByteArray::number(i + 1) + "</td><td>" + Prose(5, i + 30) + "</td><td align=\"center\">" +
                QByteArray::number(quantity) + "</td><td align=\"right\">" + QByteArray::number(price / 100) + "." +
                QByteArray::number(price % 100).rightJustified(2, '0') + "</td><td align=\"right\">" +
                QByteArray::number(quantity * price / 100) + "." +
                QByteArray::number(quantity * price % 100).rightJustified(2, '0') + "</td></tr>\n";
    }
    // The label spans the first four of the five columns, which puts the total under the amounts.
    html += "<tr><td colspan=\"4\" align=\"right\"><b>Total due</b></td><td align=\"right\"><b>" +
            QByteArray::number(total / 100) + "." + QByteArray::number(total % 100).rightJustified(2, '0') +
            "</b></td></tr></table>\n<p>Please pay within 30 days to account 98-7654-3210. " + Prose(30, 5) +
            "</p></td></tr></table></body></html>\n";
    return html;
}

// A digest of a mailing list: a table of contents, then each message's heading, sender and
// paragraphs, separated by rules.
inline QByteArray Digest(int messages = 60, int paragraphs = 4, ELanguage language = lgEnglish)
{
    // The markup names no charset, so for languages other than English whoever loads these bytes
    // has to know that they are UTF-8.
    QByteArray html = "<html><body><h2>Garden list digest, volume 12, number 3</h2><p>Today's topics:</p><ol>";
    // Seed m is used again for the subject below, so each topic returns word for word as the
    // subject of its message, and the list's own numbering matches "Message 1", "Message 2" and so
    // on.
    for (int m = 0; m < messages; ++m)
        html += "<li>" + Prose(6, m, language) + "</li>";
    html += "</ol><hr>\n";
    for (int m = 0; m < messages; ++m) {
        // Senders repeat after 17 messages: message 18 is from Member 0 again, like message 1. The
        // angle brackets of the address are written as entities, or a parser would take the
        // address for a tag.
        html += "<h3>Message " + QByteArray::number(m + 1) + "</h3><p><b>From:</b> Member " +
                QByteArray::number(m % 17) + " &lt;member" + QByteArray::number(m % 17) +
                "@example.org&gt;<br><b>Subject:</b> " + Prose(6, m, language) + "</p>\n";
        // Steps of 5 give each paragraph a seed of its own as long as a message has no more than
        // five. Text can still repeat: English has 54 words, so seeds that differ by a multiple of
        // 54 read the same, such as 0 and 108, the first paragraph of message 1 and the fourth of
        // message 22.
        for (int p = 0; p < paragraphs; ++p)
            html += "<p>" + Prose(70, m * 5 + p, language) + "</p>\n";
        html += "<hr>\n";
    }
    return html + "<p>End of the garden list digest.</p></body></html>\n";
}

// A reply thread: each answer above the mail it answers, quoted one level deeper each time.
inline QByteArray Thread(int replies = 8, ELanguage language = lgEnglish)
{
    // The thread is built from the inside out, starting with the oldest mail, which ends up in the
    // deepest quote. With 0 replies it is the whole body.
    QByteArray inner = "<p>" + Prose(80, 99, language) + "</p><p>" + Prose(40, 98, language) + "</p>";
    // Each round puts a newer answer on top and wraps all that was there in one more blockquote,
    // so the depth equals the number of replies and the last round stands first in the mail. The
    // whole text is copied each time, so the cost grows faster than the number of replies.
    for (int r = 0; r < replies; ++r) {
        const QByteArray n = QByteArray::number(r + 1);
        // The line "On Mon, ..." comes right before the quote it introduces. Its number is the
        // round's, so by default the topmost says Person 8 and the deepest Person 1; it is also
        // the day in March, which fits up to 31 replies.
        inner = "<div>" + Prose(50, r, language) + "</div><div><br></div><div>" + Prose(20, r + 40, language) +
                "</div><div><br></div><div>On Mon, " + n + " Mar 2008, Person " + n +
                " &lt;p" + n + "@example.com&gt; wrote:</div>"
                "<blockquote type=\"cite\" style=\"margin:0 0 0 .8ex; border-left:1px #ccc solid; padding-left:1ex\">" +
                inner + "</blockquote>";
    }
    // The html and body tags are added only once, at the end, so no quote holds a document of its
    // own.
    return "<html><body>" + inner + "</body></html>\n";
}

// Pieces made by the function for 0, 1, 2... up to that many KB: the shapes made to cost the
// layout much.
inline QString Repeated(int kilobytes, const std::function<QString(int)>& piece)
{
    QString out;
    // The size counts UTF-16 units, not bytes, and is tested before each piece; the last piece is
    // kept whole and may go past the limit. With pieces of 10 characters, 1 KB takes 103 calls and
    // gives 1030. For 0 the function isn't called at all. It has to keep returning text, since
    // with empty pieces the loop would not end.
    for (int i = 0; out.size() < kilobytes * 1024; ++i)
        out += piece(i);
    return out;
}

// The i-th letter of a text that changes script with every letter (Latin, Greek, Cyrillic,
// Hebrew, Arabic, Devanagari, Bengali, Thai, Georgian, Hiragana, Han).
inline QString ScriptChange(int i)
{
    // The number of entries is the 11 used in the line below; a script added here needs both uses
    // changed.
    static const char32_t starts[] = {'a', 0x3B1, 0x430, 0x5D0, 0x627, 0x905, 0x995, 0xE01, 0x10D0, 0x3041, 0x4E00};
    // The remainder picks the script and the quotient the letter in it: i = 0 is "a", 1 is alpha,
    // 11 is "b", 12 is beta, and from 220 the sequence starts over. Offsets stop at 19, which
    // keeps every letter in its script: Latin ends at "t", and Bengali has an unassigned code
    // right after its twentieth. i must not be negative.
    const char32_t c = starts[i % 11] + char32_t(i / 11 % 20);
    // The length is passed because c has no terminator. All these letters lie below U+10000, so
    // each result is a single QChar.
    return QString::fromUcs4(&c, 1);
}

// The words of a sample's text (its markup left out), to check that a shown text holds all of
// them in order.
inline QStringList TextWords(const QString& shown)
{
    // Tags aren't removed here: given "<b>x</b>" it would return b, x and b, so the caller passes
    // plain text. Everything but letters and digits parts words, and "4,210.55" becomes 4, 210 and
    // 55. Combining marks part words too, so both texts of a comparison should go through this
    // function.
    QString letters = shown;
    for (QChar& c : letters)
        if (!c.isLetterOrNumber())
            c = QLatin1Char(' ');
    // Skipping empty parts makes the result independent of how many blanks, line ends or signs
    // stand between words; text without a letter or digit gives an empty list.
    return letters.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace htmlsamples
