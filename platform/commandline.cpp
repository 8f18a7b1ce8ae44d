/*
 * Turns argv into decoded strings and checks them before a program starts its work, with a result
 * that is either an exit code or -1 to go on.
 */
#include "commandline.h"

#include <QFile>
#include <cstdio>

namespace zevb::platform {

QStringList ProgramArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return arguments;
}

int AnswerHelp(const QStringList& arguments, const char* usage, const std::function<bool(const QString&)>& takes)
{
    // Only the first position counts; a later "--help" is passed to takes like any other argument.
    if (!arguments.isEmpty() && (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    for (const QString& argument : arguments)
        if (!takes(argument)) {
            std::fprintf(stderr, "Unknown argument: %s\n", argument.toLocal8Bit().constData());
            std::fputs(usage, stderr);
            return 2;
        }
    return -1;
}

} // namespace zevb::platform
