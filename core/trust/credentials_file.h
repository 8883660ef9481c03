#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class CredentialsKeyStore;
struct SCoopInfo;

// Each controller's user name and password live in a small text file in the
// data folder, named after the controller's MAC text:
//
//   USERNAME=<user name>
//   PASSWORD=<stored password>
//
// The stored password is sealed under this account's key (password_seal.h);
// a value written in the clear by hand is still read as the password.

// The credentials file of the controller with `macText` ("24-6F-28-0A-B1-02")
// in `dataFolder`.
QString CredentialsFilePath(const QString &dataFolder, const QString &macText);

enum class SaveStatus
{
    Saved,
    // Nothing was written because the password could not be sealed: the key
    // store has not answered yet, or has no key (see its problem()). A
    // password is never written in the clear.
    KeyPending,
    KeyUnavailable,
    // The file could not be created or written; the old file, if any, is
    // unchanged.
    WriteFailed,
};

// Why a user name and password (8-bit text) cannot be used with a
// controller, in one plain sentence, or empty when they can: a controller
// record holds 79 bytes of each, and one sign-in request carries 70 bytes of
// the two together.
QString credentialsLengthProblem(QByteArrayView userName, QByteArrayView password);

// Why a user name cannot be stored, or empty when it can: a control
// character or a line break in it would end the file's line early, reach the
// controller as something else than was typed, and show as nothing.
QString userNameProblem(const QString &userName);

// Writes the file at `path` in one step: either the whole new file is there
// afterwards, or the old one is left as it was. The file is owner-only (0600).
// The user name is written as given; the password is trimmed, cut to what a
// record holds and sealed, so that reading gives back exactly what a record
// would hold. Nothing is written into a folder that is not private (see
// privateFolderProblem()) nor over a link, FIFO, folder or another user's
// file; for WriteFailed, `problem` says why in one sentence naming the file
// or folder. A key store not started yet is started here: this is the first
// password to seal. A key file answers at once, a keyring later (KeyPending).
SaveStatus SaveCoopCredentials(const QString &path, const QString &userName,
                               const QString &password, CredentialsKeyStore &keys,
                               QString *problem = nullptr);

enum class LoadStatus
{
    // The values are what the file holds; both are empty when the file or a
    // line is missing.
    Usable,
    // The password is sealed, and nothing can open it now. The password is
    // empty and must not be sent; the user name is still read. problemText()
    // says why and what to do.
    KeyPending,        // the key store has not answered yet
    KeyUnavailable,    // the key store has no key (locked, unreachable, damaged)
    SealedOtherKey,    // sealed under another key, or altered: enter it again
    SealedNewerFormat, // written by a newer version of the program
                       // The file is a symbolic link, FIFO, folder or another user's file, or
                       // cannot be read: nothing in it is used, and it is not taken for "no
                       // credentials" either. CoopCredentials::fileProblem says which and why.
    FileRefused,
};

struct CoopCredentials
{
    // 8-bit text (UTF-8), at most 79 bytes each, cut at a character boundary:
    // what a controller record can hold.
    QByteArray userName;
    QByteArray password;
    LoadStatus status = LoadStatus::Usable;
    // The file holds the password in the clear; the next save seals it.
    bool passwordInClear = false;
    // For FileRefused: one sentence naming the file and what is wrong.
    QString fileProblem;
    // Set when the file could be read by other users and has just been made
    // owner-only: one sentence for the user, said once.
    QString notice;

    bool isUsable() const { return status == LoadStatus::Usable; }
};

// Reads the file at `path` without following a link or waiting on a FIFO. A
// missing file reads as empty values; one that is refused or cannot be read
// is FileRefused. Never waits for the key store, nor starts it: a sealed
// password found while it is not started is KeyPending (the credential gate
// starts it).
CoopCredentials LoadCoopCredentials(const QString &path, const CredentialsKeyStore &keys);

// Copies the values into the record's user name and password fields; empty
// values empty them.
void storeInRecord(const CoopCredentials &credentials, SCoopInfo &coop);

// One sentence for the user about a load that is not Usable (empty for
// Usable). `coopName` names the controller.
QString credentialsProblemText(const CoopCredentials &credentials, const QString &coopName,
                               const CredentialsKeyStore &keys);
