// Helpers of the tests where root's jobs meet what a second account put in their way: links of
// that account, trees given to it, and files read without following a link.
#pragma once
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace accountstest {

using Tree = QMap<QString, QByteArray>;

// The second account (nobody).
constexpr uid_t kAccount = 65534;

inline QByteArray Raw(const QString& path)
{
    return QFile::encodeName(path);
}

// A link of the given owner.
inline void Link(const QString& target, const QString& at, uid_t owner)
{
    ASSERT_EQ(::symlink(Raw(target).constData(), Raw(at).constData()), 0) << at.toStdString();
    ASSERT_EQ(::lchown(Raw(at).constData(), owner, owner), 0);
}

// Gives root and everything below it (links as links) to owner.
inline void GiveTree(const QString& root, uid_t owner)
{
    ASSERT_EQ(::lchown(Raw(root).constData(), owner, owner), 0);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ASSERT_EQ(::lchown(Raw(it.next()).constData(), owner, owner), 0);
}

// The regular files below root, never through a link.
inline Tree FilesBelow(const QString& root)
{
    Tree out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(Raw(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(QDir(root).relativeFilePath(path), f.readAll());
    }
    return out;
}

// Whether a line of the log holds text.
inline bool Logged(const QStringList& log, const QString& text)
{
    for (const QString& line : log)
        if (line.contains(text))
            return true;
    return false;
}

} // namespace accountstest
