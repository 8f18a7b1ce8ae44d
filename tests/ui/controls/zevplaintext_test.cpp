// Every label shows plain text from its first showing, Qt's own included (the boxes its file
// dialog opens name files from the folder shown), unless our code writes its markup.
#include "fifowatch.h"
#include "zevplaintext.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWindow>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace zevplaintext_test {

namespace {

// The text and format of the labels of the first message box that opens, which is then closed.
struct TBoxSeen {
    QStringList Texts;
    bool Plain = true;
    bool Opened = false;
};

void WatchNextBox(TBoxSeen& seen)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [&seen, timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.Opened = true;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;
            seen.Texts << label->text();
            seen.Plain &= label->textFormat() == Qt::PlainText;
        }
        box->reject();
        timer->deleteLater();
    });
    timer->start(10);
}

// A folder holding a FIFO "f" that no label may open; labels kept plain as in the programs.
class PlainTextLabels : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::unique_ptr<TFifoWatch> Fifo;

    void SetUp() override
    {
        ZEVKeepLabelsPlain(qApp);
        ASSERT_TRUE(Dir.isValid());
        Fifo = std::make_unique<TFifoWatch>(Dir.path() + "/f");
        ASSERT_TRUE(Fifo->Made());
    }
};

} // namespace

// The dialog's box asking to replace a file that lies where a save dialog is about to write.
TBoxSeen ReplaceBox(const QString& folder, const QString& name)
{
    TBoxSeen seen;
    QFile existing(folder + "/" + name);
    if (!existing.open(QIODevice::WriteOnly))
        return seen;
    existing.close();
    QFileDialog dialog(nullptr, "Save As...", folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(name);
    WatchNextBox(seen);
    QTimer::singleShot(0, &dialog, [&dialog] {
        QMetaObject::invokeMethod(&dialog, "accept");
        dialog.reject(); // after the box, answered "No"
    });
    dialog.exec();
    return seen;
}

// A file named like a picture of a FIFO (its slashes written "&#47;", so that it is one name),
// or like other markup, lies where Qt's save dialog is about to write: the dialog's own box
// asking to replace it names the file as typed and opens nothing. Ordinary names with "&",
// quotes and letters beyond ASCII read as typed too.
TEST_F(PlainTextLabels, QtFileDialogBoxesNameAFileAsTyped)
{
    const QString fifoPath = QString(Dir.path() + "/f").replace("/", "&#47;");
    const QStringList names = {
        "<img src=" + fifoPath + ">.txt",
        "<table><tr><td><img src='" + fifoPath + "' width=9 height=9>",
        "<b>bold <i>and <a href=x>link",
        "Tom & Jerry 'quoted' &amp; &lt;b&gt; &#47;.txt",
        QString::fromUtf8("R\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac <2024>.odt"),
    };
    for (const QString& name : names) {
        const TBoxSeen seen = ReplaceBox(Dir.path(), name);
        ASSERT_TRUE(seen.Opened) << name.toStdString();
        EXPECT_TRUE(seen.Plain) << name.toStdString();
        EXPECT_TRUE(seen.Texts.join('\n').contains(name)) << seen.Texts.join('\n').toStdString();
    }
    EXPECT_EQ(Fifo->Readers(), 0) << "a box opened the FIFO a file's name points at";
}

// Labels of Qt's other dialogs are plain from their first showing too; the labels whose markup
// our code writes stay rich, and a label's "&" still gives its buddy a shortcut.
TEST_F(PlainTextLabels, QtDialogLabelsPlainOwnMarkupRichMnemonicsKept)
{
    const QString hostile = "<img src=" + Dir.path() + "/f>";
    {
        QInputDialog input;
        input.setLabelText(hostile);
        QProgressDialog progress(hostile, "Cancel", 0, 10);
        progress.setMinimumDuration(0);
        QMessageBox box(QMessageBox::Warning, "x", "Are you sure you want to delete '" + hostile + "'?");
        box.setInformativeText(hostile);
        for (QWidget* w : std::initializer_list<QWidget*>{&input, &progress, &box}) {
            w->show();
            QApplication::processEvents();
            for (QLabel* label : w->findChildren<QLabel*>())
                if (label->text().contains(hostile)) {
                    EXPECT_EQ(label->textFormat(), Qt::PlainText) << w->metaObject()->className();
                    EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance("<img src="));
                }
            w->hide();
        }
    }
    EXPECT_EQ(Fifo->Readers(), 0);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* link = new QLabel(&window);
    link->setObjectName("lblViewHtml"); // one of the checked names of our markup labels
    ZEVSetMarkup(link, "<a href=\"#\">" + QString("View & <log>").toHtmlEscaped() + "</a>");
    auto* caption = new QLabel("&Name:", &window);
    auto* edit = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    caption->setBuddy(edit);
    layout->addWidget(link);
    layout->addWidget(caption);
    layout->addWidget(edit);
    layout->addWidget(other);
    window.show();
    QApplication::setActiveWindow(&window);
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(link->textFormat(), Qt::RichText);
    QTextDocument shown;
    shown.setHtml(link->text());
    EXPECT_EQ(shown.toPlainText(), "View & <log>");
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    QTest::keyClick(&window, Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(edit->hasFocus());
}

// A window titled with a name holding "[*]" (Qt's mark for unsaved changes) shows the name as
// typed, whether titled before or after it is shown; other titles as they are.
TEST_F(PlainTextLabels, WindowTitlesShowANameAsTyped)
{
    const QStringList titles = {"View - notes[*].txt", "a[*][*]b [*]", "[*]",
                                QString::fromUtf8("Properties - Docs & <b>R\xc3\xa9sum\xc3\xa9</b>"), "plain"};
    for (const QString& title : titles) {
        QWidget before;
        before.setWindowTitle(title);
        before.show();
        QDialog after;
        after.show();
        after.setWindowTitle(title);
        QApplication::processEvents();
        for (QWidget* w : std::initializer_list<QWidget*>{&before, &after}) {
            ASSERT_NE(w->windowHandle(), nullptr);
            EXPECT_EQ(w->windowHandle()->title().toStdString(), title.toStdString());
            EXPECT_EQ(w->windowTitle().toStdString(), title.toStdString());
        }
    }
}

} // namespace zevplaintext_test
