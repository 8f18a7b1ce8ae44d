// The MySQL plug-in (level 2): an item names one server, one database and some of its tables. A
// backup dumps each table into an SQL file of the folder the host gives; a restore replays every
// ".sql" file of the folder the host restored them into, creating a missing database.
#pragma once
#include "mysqlbackup.h"
#include "zevcustompluginapplication.h"
#include "zevmysqlparams.h"

#include <QPointer>
#include <QSet>
#include <memory>

class TfrmMySQLPLuginMain;

// A text of the plug-in in the user's language.
QString PluginTr(const char* text);

// A new dump component on the calling thread; the dump library comes from this plug-in's folder.
std::unique_ptr<TZEVMySQL> CreateMySQLComponent();

class TZEVPluginApplication : public TZEVCustomPluginApplication {
public:
    TZEVPluginApplication();
    ~TZEVPluginApplication() override;

    int32_t ShowConfigForm() override;
    int32_t SaveConfig() override;
    void AnswerTaken() override;
    int32_t PrepareBackup() override;
    int32_t PrepareRestore() override;
    QString MapRestorePath(const QString& archivedPath) override;
    int32_t PerformRestore() override;
    int32_t EndJob() override;

private:
    // The connection values of the parameters onto a component.
    static void ApplyConnection(TMySQLBackUp& component, const TZEVMySQLParams& params);
    // One dumped table; false (and the warning logged) when its dump failed.
    bool DumpTable(TMySQLBackUp& component, const TZEVMySQLParams& params, const QString& targetPath,
                   const QString& table);

    QPointer<TfrmMySQLPLuginMain> FPage;
    std::unique_ptr<TZEVMySQLParams> FJobParams;
    bool FParamsFromArchive = false; // the job parameters are the archive's, not the profile's
    QSet<QString> FWarnedNames; // unsafe archived names already reported
};
