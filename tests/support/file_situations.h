#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// What another user or a hostile program can leave under a name a program
// reads or writes, for the readers' and writers' tests:
//
//   "owner-only"      a regular file of this user, 0600
//   "group-readable"  the same, 0640
//   "world-readable"  the same, 0644 (as earlier versions could leave it)
//   "symbolic link"   a link to a regular 0600 file of this user
//                     (linkTarget(path)) that holds the contents
//   "FIFO"            a named pipe: a reader that opens it waits forever
//   "other owner"     a regular 0600 file given to another user (nobody)
//   "folder"          a folder
//
// Puts the situation at `path`; returns why it cannot be made here (only
// root can give a file to another user), or empty when it is there.
QString placeFileSituation(const QString &situation, const QString &path,
                           const QByteArray &contents);

// Writes `contents` to `path` and gives it exactly `mode`, whatever the
// umask.
bool writeWithMode(const QString &path, const QByteArray &contents, mode_t mode);

// Every situation above, in that order.
QStringList fileSituations();

// Where a "symbolic link" situation's link leads.
QString linkTarget(const QString &path);

// The permission bits of what is at `path`, not following a link; -1 when
// nothing is there.
int permissionsOf(const QString &path);

// The whole of a regular file, or a null array when it cannot be read; never
// opens a FIFO.
QByteArray regularFileContents(const QString &path);
