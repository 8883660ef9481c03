/*
 * Stores a password for one controller, with the session finding the controller and fetching the
 * key before it calls keysAnswered(). That method then reads the password, checks its length,
 * saves it through the key store and ends the session with the result.
 */
#include "cli/credentials_command.h"

#include "cli/password_input.h"
#include "core/system/data_folder.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"

CredentialsCommand::CredentialsCommand(Invocation invocation, AppSettings settings,
                                       Session::Options options, int secretInput, Done done,
                                       QObject *parent)
    : Command(parent),
      m_session(std::move(invocation), std::move(settings), options, *this, std::move(done)),
      m_secretInput(secretInput)
{}

void CredentialsCommand::start()
{
    m_session.findForStoring();
}

void CredentialsCommand::keysAnswered()
{
    const ControllerIdentity &coop = m_session.identity();
    CredentialsKeyStore &keys = m_session.keys();
    // Tested before the prompt, so that nobody types a password that could not be sealed anyway.
    if (keys.state() != CredentialsKeyStore::State::Ready) {
        m_session.fail(ExitCode::CredentialsUnusable,
                       m_session.keyStoreFailure(nothingStoredForText(coop)));
        return;
    }
    // The user may take their time at the terminal.
    m_session.stopTimeout();
    PasswordInput input = readPassword(shownName(coop), m_secretInput);
    if (!input.ok) {
        m_session.fail(ExitCode::Usage, input.problem);
        return;
    }
    const QString &dataFolder = m_session.dataFolder();
    // The folder is made only once a password has been read, so a failed entry leaves no folder
    // behind. From here on each way out wipes the bytes read before it returns.
    if (const QString problem = makePrivateFolder(dataFolder); !problem.isEmpty()) {
        wipe(input.password);
        m_session.fail(ExitCode::Failed, nothingStoredText(problem));
        return;
    }
    const QString &userName = m_session.invocation().userName;
    // The name is measured in local 8-bit bytes, not characters, and spaces around the password do
    // not count towards its length.
    if (const QString tooLong = credentialsLengthProblem(userName.toLocal8Bit(),
                                                         QByteArrayView(input.password).trimmed());
        !tooLong.isEmpty()) {
        wipe(input.password);
        m_session.fail(ExitCode::Usage, nothingStoredText(tooLong));
        return;
    }
    const QString path = CredentialsFilePath(dataFolder, m_session.macText());
    QString password = QString::fromLocal8Bit(input.password);
    wipe(input.password);
    QString problem;
    const SaveStatus saved = SaveCoopCredentials(path, userName, password, keys, &problem);
    // Done ahead of the switch because each of its cases returns.
    password.fill(QChar(u'\0'));

    switch (saved) {
    case SaveStatus::Saved:
        m_session.finish(Outcome::success(m_session.invocation().json
                                              ? credentialsJson(coop, path)
                                              : credentialsText(coop, path)));
        return;
    // The save can still report a missing key although the state was Ready above, and it gets the
    // same answer as there.
    case SaveStatus::KeyPending:
    case SaveStatus::KeyUnavailable:
        m_session.fail(ExitCode::CredentialsUnusable,
                       m_session.keyStoreFailure(nothingStoredForText(coop)));
        return;
    case SaveStatus::WriteFailed:
        m_session.fail(ExitCode::Failed, nothingStoredText(problem));
        return;
    }
}
