#pragma once

#include "link/link_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// While a program of ours holds the listen port, a small file in the user's
// runtime folder says which program it is, its process id and its ports, so
// that a network check can name the program behind a port that is taken:
//
//   $XDG_RUNTIME_DIR/roostwick/<program>-<pid>
//
//   program=roostwick
//   pid=4711
//   listenAddress=0.0.0.0
//   listenPort=4444
//   sendPort=4444
//   started=2026-12-14T14:48:45Z
//
// The runtime folder is the user's alone and emptied at logout; where there
// is none, nothing is written and nothing is found.

// What one running program's file says.
struct RuntimeEntry
{
    QString program;
    qint64 pid = 0;
    // Dotted-decimal; 0.0.0.0 for every address.
    QByteArray listenAddress;
    quint16 listenPort = 0;
    // The port requests are sent to (link/controllerPort).
    quint16 sendPort = 0;
    // When the program started, in UTC.
    QDateTime started;
    // The file it came from.
    QString path;
};

// $XDG_RUNTIME_DIR/roostwick, or empty where there is no runtime folder.
QString runtimeFilesFolder();

// The runtime file of this process for one program. Not copyable: the file
// belongs to the one object that writes and removes it.
class RuntimeFile
{
public:
    explicit RuntimeFile(QString program);
    // Removes the file.
    ~RuntimeFile();
    RuntimeFile(const RuntimeFile &) = delete;
    RuntimeFile &operator=(const RuntimeFile &) = delete;

    // Writes the file anew with the ports of `config`, in one step. False
    // when it was not written: no runtime folder (silently), or one that is
    // not private, or a failed write (logged in roostwick.runtime).
    bool write(const LinkConfig &config);
    // Removes the file, if this object wrote one. For an exit that skips
    // destructors.
    void remove();

    // Where the file is (or would be); empty without a runtime folder.
    QString path() const;

private:
    QString m_program;
    QDateTime m_started;
    QString m_written;
};

// The files of programs that are still running, in no particular order. A
// file whose process has ended is removed; a link, a FIFO, another user's
// file or one that does not parse is left out.
QList<RuntimeEntry> readRuntimeFiles();
