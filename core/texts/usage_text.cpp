/*
 * Swaps the first line of the parser's help for a usage line with the given name, keeping the
 * rest.
 */
#include "core/texts/usage_text.h"

#include <QCommandLineParser>

QString helpNaming(const QCommandLineParser &parser, const QString &program)
{
    const QString text = parser.helpText();
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    return QStringLiteral("Usage: %1 [options]").arg(program) +
           (firstLineEnd < 0 ? QStringLiteral("\n") : text.mid(firstLineEnd));
}
