#pragma once

#include <QList>
#include <QString>

#include <optional>

// One setting to write: its key ("link/sharedKey") and its new value, or
// nothing to take the key out of the file.
struct SettingsChange
{
    QString key;
    std::optional<QString> value;
    // Leaves a value that is already in the file as it is (the key store's
    // first choice is recorded once, never replaced).
    bool onlyIfAbsent = false;
};

struct SettingsWriteResult
{
    bool written = false;
    // Why the file was left as it was, in one sentence that names the file.
    QString problem;
};

// The one way settings are written, by the dialog, the client and the key
// store's record. Under an advisory lock it reads the file again, changes
// only the keys given (in place, or at the end of their section, which is
// added at the end of the file when missing) and keeps every other byte as
// the user wrote it: comments, blank lines, unknown keys and their order.
// Values are written so that the reader gets them back exactly (quoted where
// `;`, `,`, `"`, `\` or surrounding spaces would change them). The new file
// replaces the old in one step; a new file is created owner-only (it holds
// the shared key), an existing one keeps its mode. Only a regular file of
// this user is changed, never one reached through a link; when anything
// fails, the old file stays untouched and `problem` says why.
SettingsWriteResult writeSettings(const QString &path, const QList<SettingsChange> &changes);
