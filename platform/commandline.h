// The "--help" answer shared by the programs: their usage for "--help" or "-h", and a refusal
// of an argument they do not take.
#pragma once
#include <QStringList>
#include <functional>

namespace zevb::platform {

// The arguments of argv (the program's name left out), decoded as the system encodes them.
QStringList ProgramArguments(int argc, char** argv);

// -1 when the program goes on. With "--help" or "-h" as the first argument: the usage on standard
// output and 0. With an argument that `takes` refuses: the usage on standard error and 2.
int AnswerHelp(const QStringList& arguments, const char* usage, const std::function<bool(const QString&)>& takes);

} // namespace zevb::platform
