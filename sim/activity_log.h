#pragma once

#include "core/texts/control_texts.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdio>

class Simulator;

// What the simulator does, one line each on standard output, for people and
// for scripts that wait for a line. Quiet prints nothing; normal prints
// sign-ins, commands and changes of state; verbose also every request and
// reply by code and size. A line that repeats the previous line of the same
// controller is left out, since the program repeats its requests every
// second. Payloads are never printed: they carry tokens and credentials.
class ActivityLog : public QObject
{
    Q_OBJECT
public:
    enum class Level
    {
        Quiet,
        Normal,
        Verbose,
    };
    ActivityLog(Simulator &simulator, Level level, std::FILE *out, QObject *parent = nullptr);

    // A line of the simulator's own, printed at every level but Quiet.
    void say(const QString &line);

private:
    void sayFor(const QHostAddress &controller, const QString &what);

    Simulator &m_simulator;
    Level m_level;
    std::FILE *m_out;
    QHash<QString, QString> m_lastLine; // by controller address
};
