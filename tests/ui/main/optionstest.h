// Program and work settings in a private folder for the options dialog and the server editors,
// with a headless message box that records every box, and helpers that find controls by name
// and answer modal dialogs as they open.
#pragma once
#include "dialogrunners.h"

#include "testservers.h"

#include "foundation/zevbsettings.h"
#include "foundation/zevbworksettings.h"
#include "foundation/zevcommon.h"
#include "platform/paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class OptionsSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        for (const char* sub : {"common", "data", "share", "tmp", "config"}) {
            QDir().mkpath(Root() + QLatin1Char('/') + QLatin1String(sub));
            QFile::setPermissions(Root() + QLatin1Char('/') + QLatin1String(sub),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        Env.Set("ZEVB_COMMON_DATA", (Root() + "/common").toUtf8());
        Env.Set("XDG_DATA_HOME", (Root() + "/data").toUtf8());
        Env.Set("XDG_DATA_DIRS", (Root() + "/share").toUtf8());
        Env.Set("XDG_CONFIG_HOME", (Root() + "/config").toUtf8());
        Env.Set("TMPDIR", (Root() + "/tmp").toUtf8());
        FSavedRunners = DialogRunners();
        DialogRunners() = TZEVBDialogRunners();
        Box = std::make_shared<TZEVHeadlessMessageBox>();
        Box->SetSink([this](const QString&, const QString& text, int kind, int) {
            Texts << text;
            Kinds << kind;
        });
        SetMessageBoxHandler(Box);
        Start();
    }

    void TearDown() override
    {
        Stop();
        SetMessageBoxHandler(std::make_shared<TZEVHeadlessMessageBox>());
        DialogRunners() = FSavedRunners;
    }

    QString Root() const { return FDir.path(); }

    // The settings objects as the program makes them at start.
    void Start()
    {
        Program = std::make_unique<TZVBSettings>(QStringLiteral("zevbpro.xml"), progMain, QStringLiteral("Maker"),
                                                 QStringLiteral("Product"));
        Work = std::make_unique<TZEVBWorkSettings>(Program.get());
        Work->FileName = Program->ConfigDir + QStringLiteral("worksettings.xml");
        Work->LoadAndCheckPaths();
        SetGlobalProgramSettings(Program.get());
        SetGlobalWorkSettings(Work.get());
    }
    void Stop()
    {
        SetGlobalWorkSettings(nullptr);
        SetGlobalProgramSettings(nullptr);
        Work.reset();
        Program.reset(); // saves general.xml
    }
    // Both objects read again from their files (what the next start would see).
    void Restart()
    {
        Stop();
        Start();
    }

    // The text of a settings file of the configuration folder.
    QByteArray ConfigFile(const QString& name) const
    {
        QFile file(QDir(zevb::platform::NativePath(Program->ConfigDir)).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir FDir;
    testservers::EnvGuard Env;
    std::unique_ptr<TZVBSettings> Program;
    std::unique_ptr<TZEVBWorkSettings> Work;
    std::shared_ptr<TZEVHeadlessMessageBox> Box;
    QStringList Texts;
    QList<int> Kinds;

private:
    TZEVBDialogRunners FSavedRunners;
};

template <class T>
T* Find(QWidget* parent, const char* name)
{
    T* widget = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

inline void Click(QWidget* parent, const char* name)
{
    if (auto* button = Find<QAbstractButton>(parent, name))
        button->click();
}

// Types into a line edit or an editable combo box, replacing what it held.
inline void Type(QWidget* parent, const char* name, const QString& text)
{
    QWidget* widget = Find<QWidget>(parent, name);
    auto* combo = qobject_cast<QComboBox*>(widget);
    if (auto* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(widget)) {
        edit->selectAll();
        edit->del();
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 128;
        if (ascii)
            QTest::keyClicks(edit, text);
        else
            edit->insert(text); // keys for other letters cannot be simulated

    }
}

// Runs handler on the next modal dialog of that object name once it shows (call before the
// action that opens it). The handler must close the dialog.
inline void WhenModal(const QString& objectName, std::function<void(QDialog*)> handler)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, objectName, handler] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != objectName || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        handler(dialog);
    });
    timer->start();
}
