// The archive content view over an outside ZIP archive whose folders nest N levels deep (one
// file on every level): the archive is opened in the view and the deepest folder expanded step by
// step, as the restore wizard does when it opens a path. The time per level should stay flat as N
// grows.
// Usage: deeptreebench [levels...]   (default 500 1000 2000)
#include "framearchivecontent.h"
#include "zevvirtualtrees.h"

#include "engine/profiles/backupsetmanager.h"
#include "platform/paths.h"
#include "profile/archiveitem.h"
#include "profile/backupset.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdio>

namespace pf = zevb::platform;

namespace {

void Put16(QByteArray& out, quint16 v)
{
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    out.append(b, 2);
}

void Put32(QByteArray& out, quint32 v)
{
    Put16(out, quint16(v & 0xFFFF));
    Put16(out, quint16(v >> 16));
}

// A ZIP archive of empty stored files "d/d/.../l<i>.txt", one on each of the levels.
QByteArray DeepZip(int levels)
{
    QByteArray body, central;
    QByteArray folder;
    for (int i = 1; i <= levels; ++i) {
        folder += "d/";
        const QByteArray name = folder + "l" + QByteArray::number(i) + ".txt";
        const quint32 at = quint32(body.size());
        Put32(body, 0x04034b50);
        for (quint16 v : {20, 0, 0, 0, 0x21})
            Put16(body, v);
        for (int k = 0; k < 3; ++k)
            Put32(body, 0); // CRC and sizes of an empty file
        Put16(body, quint16(name.size()));
        Put16(body, 0);
        body += name;
        Put32(central, 0x02014b50);
        for (quint16 v : {20, 20, 0, 0, 0, 0x21})
            Put16(central, v);
        for (int k = 0; k < 3; ++k)
            Put32(central, 0);
        Put16(central, quint16(name.size()));
        for (int k = 0; k < 4; ++k)
            Put16(central, 0);
        Put32(central, 0);
        Put32(central, at);
        central += name;
    }
    QByteArray end;
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, quint16(levels));
    Put16(end, quint16(levels));
    Put32(end, quint32(central.size()));
    Put32(end, quint32(body.size()));
    Put16(end, 0);
    return body + central + end;
}

// Seconds to open the archive and expand its deepest folder; -1 when the view did not get there.
double Run(int levels, double& openSec)
{
    QTemporaryDir dir;
    TBackupSet profile(pf::WindowsPath(dir.filePath("p.xml")), TBackupSet::cmNew);
    profile.OutsideArchive = true;
    profile.SetTargetDir(pf::WindowsPath(dir.path()));
    auto* archive = profile.GetArchiveItems()->Add();
    archive->FileName = "deep.zip";
    archive->StorageType = zvbdefs::storeCompress;
    archive->AIType = zvbdefs::archZip;
    archive->ThirdPartyArchive = true;
    archive->CatalogType = zvbdefs::catalogNone;
    QFile file(pf::NativePath(profile.GetArchivePath(archive)));
    if (!file.open(QIODevice::WriteOnly) || file.write(DeepZip(levels)) < 0)
        return -1;
    file.close();

    TBackupSetManager controller;
    TframeArchiveContent frame;
    frame.Controller = &controller;
    frame.UseOwnViewSettings = true;
    frame.CheckBoxes = true;
    frame.AcceptForeign = true;
    frame.Quiet = true;
    frame.Init();
    frame.resize(700, 500);
    frame.show();
    QElapsedTimer timer;
    timer.start();
    if (!frame.OpenArchive(&profile, archive))
        return -1;
    openSec = timer.nsecsElapsed() / 1e9;
    QString deepest;
    for (int i = 0; i < levels; ++i)
        deepest += QStringLiteral("d\\");
    timer.restart();
    frame.ExpandToKey(deepest);
    QCoreApplication::processEvents();
    const double expandSec = timer.nsecsElapsed() / 1e9;
    TZEVTreeNode* node = frame.NodeByKey(deepest);
    if (!node || node->ChildCount() != 1 || !frame.Tree()->isExpanded(frame.Tree()->Model()->IndexOf(node)))
        return -1;
    return expandSec;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> runs;
    for (int i = 1; i < argc; ++i)
        runs << std::max(1, atoi(argv[i]));
    if (runs.isEmpty())
        runs = {500, 1000, 2000};
    for (int levels : runs) {
        double openSec = 0;
        const double expandSec = Run(levels, openSec);
        if (expandSec < 0) {
            fprintf(stderr, "%d levels: the deepest folder was not reached\n", levels);
            return 1;
        }
        printf("%5d levels: open %.3f s, expand to the deepest folder %.3f s (%.3f ms per level)\n", levels, openSec,
               expandSec, expandSec * 1000 / levels);
    }
    return 0;
}
