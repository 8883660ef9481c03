#pragma once

#include "sim/sim_config.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The simulator's own INI file: a [simulator] section with the settings of
// the whole process and one [controllerN] section per controller, N from 1,
// in the order of N. Every key is optional except a controller's address;
// unknown sections and keys are errors, so that a typing mistake never goes
// unnoticed.
//
//   [simulator]
//   listenPort=4445          ; also listenAddress, replyPort, httpPort,
//   replyPort=4444           ; statusPages, latitude, longitude, timeZone,
//   latitude=51.4769         ; date, doorTravelMs, rebootMs, seed, drop,
//   timeZone=Europe/London   ; malformed, silentAfter, sharedKeyFile
//
//   [controller1]
//   name=Coop 1
//   address=127.0.0.2
//   mac=02-52-57-00-00-01
//   username=admin
//   password=...             ; quote a value holding ; , " or a backslash
//   door=closed              ; open, unknown
//   led=off                  ; relay1, relay2 likewise
//   firmware=roostwick-sim 1.0
//   uptime=3600              ; seconds already up at start
//   answersBroadcast=true
//   silentAfter=0            ; seconds; 0 never
//   oneToken=no              ; a sign-in makes the earlier tokens unknown
//   doorSticks=no            ; doorIgnoresCommands likewise
//   restartAfterMs=0         ; 0 never; restartRepeats=yes for again and again
//   scheduleShiftHours=0     ; -23 to 23
//   event1=relay=5 at=sunrise+15
//   event2=relay=6 at=sunset+30 duration=0 offWhenDoorShut=no
//   ; without eventN keys the default schedule; schedule=none for none
struct SimulatorFile
{
    QList<ControllerConfig> controllers;
    // From [simulator] sharedKeyFile, resolved against the file's folder.
    QString sharedKeyFile;
};

// Reads the file at `path`, applying [simulator] to `config` and the
// controllers to `out`. A controller without a password takes
// `defaultPassword`; without one either it is an error. False, with every
// problem found in `errors`, when the file cannot be used.
bool readSimulatorFile(const QString &path, const std::optional<QByteArray> &defaultPassword,
                       SimulatorConfig &config, SimulatorFile &out, QStringList &errors);
