#pragma once

#include <QString>

// The per-user data folder that holds the credentials files:
// $XDG_DATA_HOME/Roostwick (~/.local/share/Roostwick).
QString dataFolderLocation();

// Creates `path` with any missing parents and makes it owner-only (0700).
// Returns why it cannot hold private files, in one sentence naming it, or
// empty when it can (see privateFolderProblem()).
QString makePrivateFolder(const QString &path);

// Why the folder at `path` cannot hold private files, or empty when it can:
// it must be a folder (not a symbolic link to one) of this user that no one
// else may list, enter or write to. Changes nothing.
QString privateFolderProblem(const QString &path);
