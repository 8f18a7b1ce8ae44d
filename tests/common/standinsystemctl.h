// A stand-in systemctl for tests that put it first on PATH.
#pragma once
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

// A stand-in systemctl first on PATH: it appends its arguments to calls.jsonl and answers from
// table.json ({"<arguments joined by blanks>": {"rc": n, "out": "..."}}; default rc 0, no output).
inline const char* const StandIn = R"(#!/usr/bin/python3
import json, os, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, "calls.jsonl"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
table = {}
try:
    with open(os.path.join(here, "table.json")) as f:
        table = json.load(f)
except FileNotFoundError:
    pass
answer = table.get(" ".join(sys.argv[1:]), {})
sys.stdout.write(answer.get("out", ""))
sys.exit(answer.get("rc", 0))
)";

// A stand-in for other system tools (groupadd, usermod, pkexec): it appends its name and
// arguments to tools.jsonl beside it and succeeds.
inline const char* const ToolRecorder = R"(#!/usr/bin/python3
import json, os, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, "tools.jsonl"), "a") as f:
    f.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + "\n")
)";

// Writes the stand-in as folder/systemctl (executable); false when it cannot.
inline bool WriteStandInSystemctl(const QString& folder)
{
    QFile file(folder + QStringLiteral("/systemctl"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(StandIn) < 0)
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The calls a stand-in recorded in file (calls.jsonl, tools.jsonl), each as its words joined by
// blanks.
inline QStringList RecordedCalls(const QString& file)
{
    QFile f(file);
    QStringList calls;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) {
                QStringList words;
                for (const QJsonValue& v : QJsonDocument::fromJson(line).array())
                    words << v.toString();
                calls << words.join(QLatin1Char(' '));
            }
    return calls;
}
