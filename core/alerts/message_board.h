#pragma once

#include "link/link_problem.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

// The causes of the messages the user sees, one message each.
enum class MessageKey
{
    Setting,          // a setting that cannot be used; the subject names it
    DataFolder,       // the data folder cannot be created
    SendSocket,       // no socket for requests
    Listen,           // the listen port cannot be bound
    ListFull,         // controllers answered that the full list could not take
    KeyStore,         // the key of the stored passwords is not there
    CredentialsLoad,  // the picked controller's credentials cannot be used
    CredentialsSave,  // credentials from the dialog were not saved
    FileTightened,    // a file of ours that others could read is owner-only now;
                      // the subject is the notice, which names the file
    Identity,         // a MAC claimed twice or from a new address; the subject is the MAC
    KnownControllers, // the known-controllers file cannot be used
    FocusSilent,      // the controller in focus has stopped answering
    SignIn,           // the controller in focus is not signed in to: no credentials, or
                      // the sign-in is not accepted
    Command,          // a command that was not sent or has not taken; the subject names
                      // the controller and what it acts on
    NoControllers,    // no controller has answered for a while
    DiscoverySend,    // the link worker's problems
    ControllerSend,
    CredentialsTooLong,
    Token,
    History, // the door history cannot be written, or was moved aside
    Watch,   // a judgement of the night watch that holds; the subject names the
             // controller and the kind
    Window,  // a window from a module cannot be shown; the subject names it
};

// What the user can do about a message from the bar itself: one button
// beside the messages, for the first message that offers one.
enum class MessageAction
{
    None,
    NetworkCheck, // open the network check
    Settings,     // open the settings dialog
    Credentials,  // set the user name and password of the controller in focus
};

// The message key of one of the link worker's problems.
MessageKey messageKey(LinkProblem::Cause cause);

// The problems that currently need the user, one sentence per cause. A cause
// posts its message under its own key and takes it back when it is gone; the
// message bar shows whatever is here, in the order the causes first appeared.
class MessageBoard : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Shows `text` for `key` (and `subject`, where one cause has several,
    // such as one per setting), replacing an earlier message of the same.
    void post(MessageKey key, const QString &text) { post(key, QString(), text); }
    void post(MessageKey key, const QString &subject, const QString &text,
              MessageAction action = MessageAction::None);
    // Takes the message back, if there is one.
    void clear(MessageKey key, const QString &subject = QString());
    // Takes back every message of `key` whose subject is not in `kept`.
    void clearAllBut(MessageKey key, const QSet<QString> &kept);

    QStringList texts() const;
    // The action of the first message that has one; None otherwise.
    MessageAction action() const;
    bool isEmpty() const { return m_entries.isEmpty(); }

signals:
    void changed();

private:
    struct Entry
    {
        MessageKey key;
        QString subject;
        QString text;
        MessageAction action = MessageAction::None;
    };
    QList<Entry> m_entries;
};
