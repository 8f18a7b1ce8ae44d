// Shared main of the widget tests: a QApplication on the offscreen platform (unless a display
// is asked for), and a screens folder for the windows the tests grab.
#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QDir().mkpath(QStringLiteral(ZEVB_SCREENS_DIR));
    return RUN_ALL_TESTS();
}
