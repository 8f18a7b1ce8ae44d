// The back-end base, the listing, the password prompt and the 8-bit archive password.
#include "archivers/zevcompressor.h"
#include "archivers/zevcompressorgetpass.h"

#include "foundation/zevcommon.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>

namespace archivers_compressor_test {

namespace {

TEST(ArchiversCompressor, BaseListsNothing)
{
    TZEVCompressor c;
    EXPECT_EQ(c.FileCount, -1);
    EXPECT_FALSE(c.OnPasswordRequest);
    c.SetArchiveName("C:\\x\\a.zip");
    EXPECT_EQ(c.GetArchiveName(), "C:\\x\\a.zip");
    TZEVArchiveFiles files;
    files.Add();
    EXPECT_EQ(c.ListFiles("*.*", &files), 1);
    EXPECT_EQ(files.Count(), 1);
    EXPECT_EQ(c.FileCount, -1);
}

TEST(ArchiversCompressor, ListingKeepsTheFileFieldsAndItsXmlForm)
{
    TZEVArchiveFiles files;
    files.AddEntry("dir\\a b.txt", true, 10, 20, 50, 0x5A210000, 0xDEADBEEF, 0x21, "remark");
    files.AddEntry(QString::fromUtf8("ü:x"), false, 0, 0, 0, 0, 0, 0x20, QString());
    ASSERT_EQ(files.Count(), 2);
    const TZEVArchiveItem* a = files.GetItem(0);
    EXPECT_EQ(a->Path, "dir\\a b.txt");
    EXPECT_EQ(a->CompressedSize, 10);
    EXPECT_EQ(a->UncompressedSize, 20);
    EXPECT_EQ(a->LastModifiedFileDate, 0x5A210000);
    EXPECT_EQ(a->Crc32, 0xDEADBEEFu);
    EXPECT_EQ(a->ExternalFileAttributes, 0x21u);

    // The element names (in the layer's order) are the stored form; the flag, the rate and the
    // comment are not kept. 32-bit words are written signed, as every listing has them.
    EXPECT_EQ(a->GetXMLBody(), "<CompressedSize>10</CompressedSize>\r\n"
                               "<Crc32>-559038737</Crc32>\r\n"
                               "<ExternalFileAttributes>33</ExternalFileAttributes>\r\n"
                               "<LastModifiedFileDate>1512112128</LastModifiedFileDate>\r\n"
                               "<Path>dir\\a b.txt</Path>\r\n"
                               "<UncompressedSize>20</UncompressedSize>\r\n");

    TZEVArchiveFiles back;
    back.LoadFromXML(files.GetXML());
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetItem(1)->Path, QString::fromUtf8("ü:x"));
    EXPECT_EQ(back.GetItem(0)->Crc32, 0xDEADBEEFu);
    EXPECT_EQ(back.GetItem(0)->LastModifiedFileDate, 0x5A210000);
}

TEST(ArchiversCompressor, GetItemOutOfRangeRaises)
{
    TZEVArchiveFiles files;
    EXPECT_THROW(files.GetItem(0), std::out_of_range);
    files.Add();
    EXPECT_NO_THROW(files.GetItem(0));
    EXPECT_THROW(files.GetItem(1), std::out_of_range);
    EXPECT_THROW(files.GetItem(-1), std::out_of_range);
}

TEST(ArchiversCompressor, PasswordBytesAreWindows1252ElseUtf8)
{
    struct Case {
        QString password;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"secret", "secret"},
        {QString::fromUtf8("pä€ß"), QByteArray("p\xE4\x80\xDF")},
        {QString::fromUtf8("пароль"), QByteArray("\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C")},
        // One character outside the code page makes the whole password UTF-8.
        {QString::fromUtf8("ä✓"), QByteArray("\xC3\xA4\xE2\x9C\x93")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchivePasswordBytes(c.password), c.bytes) << c.password.toStdString();
}

TEST(ArchiversCompressor, PromptTexts)
{
    const auto plain = TZEVPasswordPromptRequest::Make("C:\\backups\\set 1.zip", "Zip", false);
    EXPECT_EQ(plain.Caption, "Enter password");
    EXPECT_EQ(plain.TopText, "Zip Archive is password protected");
    EXPECT_EQ(plain.Description, "Please enter password for archive: set 1.zip");
    const auto header = TZEVPasswordPromptRequest::Make("D:a.sqx", "SQX", true);
    EXPECT_EQ(header.TopText, "SQX Archive header is password protected");
    EXPECT_EQ(header.Description, "Please enter header password for archive: a.sqx");
    EXPECT_TRUE(header.IsHeaderPassword);
    EXPECT_EQ(header.ArchiveName, "D:a.sqx");
}

// Installs a prompt for the scope of a test.
struct PromptScope {
    std::shared_ptr<TZEVHeadlessPasswordPrompt> prompt = std::make_shared<TZEVHeadlessPasswordPrompt>();
    PromptScope() { SetCompressorPasswordPrompt(prompt); }
    ~PromptScope() { SetCompressorPasswordPrompt(nullptr); }
};

TEST(ArchiversCompressor, HeadlessPromptCancelsUnlessScripted)
{
    QString pw = "untouched";
    EXPECT_EQ(ShowPasswordDialog(nullptr, "C:\\a.7z", "7-Zip", false, pw), mrCancel);
    EXPECT_EQ(pw, "untouched");

    PromptScope scope;
    QStringList seen;
    scope.prompt->SetSink([&](const TZEVPasswordPromptRequest& r) { seen << r.TopText; });
    scope.prompt->QueueAnswer(mrOk, "s3cret");
    EXPECT_EQ(ShowPasswordDialog(nullptr, "C:\\a.7z", "7-Zip", true, pw), mrOk);
    EXPECT_EQ(pw, "s3cret");
    EXPECT_EQ(ShowPasswordDialog(nullptr, "C:\\a.7z", "7-Zip", false, pw), mrCancel);
    EXPECT_EQ(pw, "s3cret");
    EXPECT_EQ(seen, QStringList({"7-Zip Archive header is password protected", "7-Zip Archive is password protected"}));
}

// A job thread with a dialog thread set waits while the prompt runs on the main thread.
TEST(ArchiversCompressor, PromptFromAJobThreadRunsOnTheMainThread)
{
    PromptScope scope;
    QThread* promptThread = nullptr;
    scope.prompt->SetSink([&](const TZEVPasswordPromptRequest&) { promptThread = QThread::currentThread(); });
    scope.prompt->QueueAnswer(mrOk, "pw");
    scope.prompt->QueueAnswer(mrOk, "other");
    std::atomic<bool> done{false};
    int viaDialogThread = -1;
    QString password;
    QThread* job = QThread::create([&] {
        viaDialogThread = ShowPasswordDialog(QThread::currentThread(), "C:\\a.zip", "Zip", false, password);
        done = true;
    });
    job->start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    job->wait();
    EXPECT_EQ(viaDialogThread, mrOk);
    EXPECT_EQ(password, "pw");
    EXPECT_EQ(promptThread, QCoreApplication::instance()->thread());

    // Without a dialog thread the prompt runs in the calling thread.
    done = false;
    QThread* seenThread = nullptr;
    QThread* direct = QThread::create([&] {
        seenThread = QThread::currentThread();
        ShowPasswordDialog(nullptr, "C:\\a.zip", "Zip", false, password);
        done = true;
    });
    direct->start();
    direct->wait();
    EXPECT_TRUE(done);
    EXPECT_EQ(promptThread, seenThread);
    EXPECT_EQ(password, "other");
    delete job;
    delete direct;
}

} // namespace

} // namespace archivers_compressor_test
