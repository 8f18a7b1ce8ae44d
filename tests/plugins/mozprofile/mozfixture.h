// A fake home folder with a Firefox profile folder of every part, awkward names included, for
// the plug-in's tests.
#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace moztest {

inline void WriteFile(const QString& path, const QByteArray& data)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// Copies the plug-in's definition files (one per application) into folder; their number.
inline int CopyDefinitions(const QString& sourceFolder, const QString& folder)
{
    int copied = 0;
    for (const QString& name : QDir(sourceFolder).entryList({"*.zbp"}, QDir::Files))
        copied += QFile::copy(sourceFolder + "/" + name, folder + "/" + name) ? 1 : 0;
    return copied;
}

// HOME points into a temporary folder while the fixture lives.
class FakeHome {
public:
    FakeHome()
    {
        FOldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(FDir.path() + "/home"));
        QDir().mkpath(Home());
    }
    ~FakeHome() { qputenv("HOME", FOldHome); }
    QString Home() const { return FDir.path() + "/home"; }
    QString Path(const QString& relative) const { return FDir.path() + "/" + relative; }

    // ~/.mozilla/firefox with profiles.ini: [General], [Install...], a relative profile
    // "default" (Profiles/abc.default) and an absolute one "Ünïcode" outside the root.
    QString MakeFirefox()
    {
        const QString root = Home() + "/.mozilla/firefox";
        const QString absolute = Path("elsewhere/ünï côde profile");
        WriteFile(root + "/profiles.ini",
                  "[General]\nStartWithLastProfile=1\n\n[Install4F96D1932A9F858E]\nDefault=Profiles/abc.default\n\n"
                  "[Profile1]\nName=default\nIsRelative=1\nPath=Profiles/abc.default\nDefault=1\n\n"
                  "[profileX]\nName=lower-case section\nIsRelative=1\nPath=Profiles/x\n\n"
                  "[Profile0]\nName=" + QString::fromUtf8("Ünïcode").toUtf8() + "\nIsRelative=0\nPath=" +
                      QFile::encodeName(absolute) + "\n");
        const QString p = root + "/Profiles/abc.default";
        for (const char* name : {"places.sqlite", "prefs.js", "user.js", "cookies.sqlite", "formhistory.sqlite",
                                 "key3.db", "logins.json", "key4.db", "cert8.db", "extensions.rdf", "abook.mab",
                                 "odd name: \xc3\xa4.w", "times.json"})
            WriteFile(p + "/" + QString::fromUtf8(name), QByteArray("data of ") + name);
        WriteFile(p + "/chrome/x.css", "css");
        WriteFile(p + "/chrome/sub/y.css", "css2");
        WriteFile(p + "/bookmarkbackups/b1.json", "bm");
        WriteFile(p + "/extensions/ext@id/install.rdf", "ext");
        WriteFile(p + "/Mail/Local Folders/Inbox", "mail");
        WriteFile(p + "/unlisted/Deep/\xe6\x97\xa5.bin", "other");
        WriteFile(p + "/EXTENSIONS.bak/kept.txt", "other2");
        WriteFile(Path("outside/secret.txt"), "outside");
        EXPECT_TRUE(QFile::link(Path("outside"), p + "/link to outside"));
        WriteFile(absolute + "/places.sqlite", "abs");
        return p;
    }

private:
    QTemporaryDir FDir;
    QByteArray FOldHome;
};

} // namespace moztest
