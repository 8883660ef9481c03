#pragma once

#include <QString>

// The per-user data folder that holds the credentials files:
// $XDG_DATA_HOME/Roostwick (~/.local/share/Roostwick).
QString dataFolderLocation();

// Creates `path` with any missing parents and makes it owner-only (0700).
// Returns false when the folder does not exist afterwards.
bool makePrivateFolder(const QString &path);
