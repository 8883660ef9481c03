#pragma once

#include <QString>

class QCommandLineParser;

// A program's help as `parser` words it, its usage line naming `program`
// rather than the path the program was started by (a build folder, an
// installation's prefix).
QString helpNaming(const QCommandLineParser &parser, const QString &program);
