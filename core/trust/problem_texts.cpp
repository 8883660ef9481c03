/*
 * Turns the typed problems of the link, of its opening and of the key store into whole English
 * sentences for the user. Each public function switches on the problem's cause, outcome or kind
 * and fills in only the fields that case uses, so the same field can mean different things from
 * case to case. An empty string means that there is nothing to report. The switches have no
 * default, which lets a compiler warn when an enumerator is added without a sentence.
 */
#include "core/trust/problem_texts.h"

#include "core/texts/control_texts.h"

#include <QDir>

QString linkProblemText(const LinkProblem &problem)
{
    switch (problem.cause) {
    // Both kinds of failed send read the same: the host and port already say where the datagram
    // was going.
    case LinkProblem::DiscoverySend:
    case LinkProblem::ControllerSend:
        return QStringLiteral("Could not send to %1 port %2: %3.")
            .arg(problem.host)
            .arg(problem.port)
            .arg(problem.error);
    // The length is that of user name and password together, so shortening either one can bring it
    // under the limit.
    case LinkProblem::CredentialsTooLong:
        return QStringLiteral("The user name and password for %1 are %2 bytes together; "
                              "a controller accepts at most %3. Set shorter ones with "
                              "\"Set Username / Password\".")
            .arg(printable(problem.controller))
            .arg(problem.length)
            .arg(problem.limit);
    case LinkProblem::Token:
        // Here the limit is the longest token that is kept, and the token was dropped on arrival.
        // In the sentence after this one the limit is what a single request can carry, so it can
        // differ with the request named.
        if (problem.tokenTrouble == LinkProblem::TokenTrouble::TooLongToKeep)
            return QStringLiteral("%1 sent a sign-in token longer than %2 bytes; it was "
                                  "ignored.")
                .arg(printable(problem.controller))
                .arg(problem.limit);
        return QStringLiteral("The sign-in token of %1 is %2 bytes long; a %3 request "
                              "can carry at most %4, so it was not sent.")
            .arg(printable(problem.controller))
            .arg(problem.length)
            .arg(problem.request)
            .arg(problem.limit);
    }
    // Reached only by a value outside the enumerators; the empty text then reads as no problem.
    return {};
}

namespace {

// The holder as the sentence names it: "roostwick-cli (process 1234)".
QString holderText(const LinkOpening &opening)
{
    // Without a process number there is nothing to point the user to, so a program name is not
    // used even when one is set.
    if (opening.pid <= 0)
        return QStringLiteral("another program");
    // A process can be known by number alone: pid 1234 without a name gives "a program (process
    // 1234)".
    const QString program =
        opening.program.isEmpty() ? QStringLiteral("a program") : printable(opening.program);
    return QStringLiteral("%1 (process %2)").arg(program).arg(opening.pid);
}

} // namespace

QString linkOpeningText(const LinkOpening &opening)
{
    // Controllers answer to their own port (4444) whatever this machine
    // listens on, so moving the listen port never helps: no sentence
    // suggests it.
    const QString where = opening.address.isEmpty()
                              ? QStringLiteral("UDP port %1").arg(opening.port)
                              : QStringLiteral("UDP port %1 on %2")
                                    .arg(opening.port)
                                    .arg(printable(QByteArrayView(opening.address)));
    switch (opening.outcome) {
    case LinkOpening::Outcome::Open:
        return {};
    // The one outcome that also stops sending; the sentences for the others speak of replies only.
    case LinkOpening::Outcome::NoSocket:
        return QStringLiteral("No network socket could be opened (%1); nothing can be sent to "
                              "the controllers.")
            .arg(opening.error);
    case LinkOpening::Outcome::NotConfigured:
        return QStringLiteral("No replies can be received: the settings name no usable port or "
                              "address to listen on.");
    case LinkOpening::Outcome::AddressUnusable:
        // An address that is not local is a matter of settings, so this sentence names the setting
        // to change. Its texts go in through one arg() call, which fills the markers in a single
        // pass: a percent sign in the error text is not taken for another marker.
        if (opening.addressNotLocal)
            return QStringLiteral("No replies can be received on %1: %2 is not an address of "
                                  "this machine (%3); set link/listenAddress to one of its "
                                  "addresses, or leave it empty for all of them.")
                .arg(where, printable(QByteArrayView(opening.address)), opening.error);
        return QStringLiteral("No replies can be received: this machine refuses %1 (%2).")
            .arg(where, opening.error);
    case LinkOpening::Outcome::PortHeld:
        switch (opening.holder) {
        // Only here does the text explain that two programs cannot listen at once, since the user
        // may be running both on purpose.
        case LinkOpening::Holder::OurProgram:
            return QStringLiteral("No replies can be received: %1 is held by %2, another "
                                  "Roostwick program, and only one can hear the controllers; "
                                  "close it.")
                .arg(where, holderText(opening));
        // This process and a foreign one share a sentence; holderText() supplies the name and
        // number that tell them apart.
        case LinkOpening::Holder::ThisProcess:
        case LinkOpening::Holder::OtherProcess:
            return QStringLiteral("No replies can be received: %1 is held by %2; stop it.")
                .arg(where, holderText(opening));
        // Leaves the inner switch for the sentence below it, which adds a command for finding the
        // holder.
        case LinkOpening::Holder::Unknown:
            break;
        }
        // The port goes in twice, through `where` and as %3, so the command can be pasted as it
        // stands: port 4445 gives 'sport = :4445'. It starts with sudo because ss does not show an
        // ordinary user the processes of other accounts.
        return QStringLiteral("No replies can be received: %1 is held by %2 (sudo ss -ulpn "
                              "'sport = :%3' names it); stop it.")
            .arg(where, holderText(opening))
            .arg(opening.port);
    }
    return {};
}

// The field `why` comes in two forms. Where it stands in brackets it is a fragment; where it
// stands outside them it has to be a whole sentence with its own full stop, because the text
// around it adds none.
QString keyStoreProblemText(const KeyStoreProblem &problem)
{
    const QString path = QDir::toNativeSeparators(problem.path);
    switch (problem.kind) {
    case KeyStoreProblem::Kind::None:
        return {};
    case KeyStoreProblem::Kind::KeyFileUnreadable:
        return QStringLiteral("The key file %1 that opens the stored passwords cannot be read "
                              "(%2); saved passwords cannot be used until it can.")
            .arg(path, problem.why);
    case KeyStoreProblem::Kind::KeyFileRefused:
        // The path is left out here, so `why` has to name the file if the user is to find it.
        return QStringLiteral("The key file that opens the stored passwords is not used: %1 "
                              "Saved passwords cannot be used until it is fixed.")
            .arg(problem.why);
    // `why` is the entire message, so an empty one would show as no problem.
    case KeyStoreProblem::Kind::KeyFileTightened:
        return problem.why;
    case KeyStoreProblem::Kind::KeyFileDamaged:
        return QStringLiteral("The key file %1 is damaged (it must hold exactly %2 bytes); "
                              "move it away and enter the controllers' passwords again.")
            .arg(path)
            .arg(problem.size);
    case KeyStoreProblem::Kind::KeyFileNotCreated:
        return QStringLiteral("The key file %1 for stored passwords cannot be created (%2); "
                              "passwords cannot be saved until it can.")
            .arg(path, problem.why);
    case KeyStoreProblem::Kind::DataFolderNotCreated:
        // Without a reason only the path can be told; with one, the reason takes the path's place.
        if (problem.why.isEmpty())
            return QStringLiteral("The data folder %1 for the key of stored passwords cannot "
                                  "be created.")
                .arg(path);
        return QStringLiteral("The key of stored passwords cannot be kept in the data folder: "
                              "%1")
            .arg(problem.why);
    case KeyStoreProblem::Kind::KeyringRefused:
        return QStringLiteral("The keyring (Secret Service) that holds the key for stored "
                              "passwords did not give it (%1); unlock the keyring, then pick "
                              "the controller again.")
            .arg(problem.why);
    // For this kind the path field holds the name of a keyring item, so it is shown as it is,
    // without native separators.
    case KeyStoreProblem::Kind::KeyringItemDamaged:
        return QStringLiteral("The keyring item \"%1\" that should hold the key for "
                              "stored passwords is damaged; remove it and enter the "
                              "controllers' passwords again.")
            .arg(problem.path);
    case KeyStoreProblem::Kind::ChoiceNotRecorded:
        // The sentence gives the exact line to add by hand, with `choice` as its value. When `why`
        // is empty, the space before %3 would be left at the end; trimmed() removes it.
        return QStringLiteral("The choice of where the key for stored passwords lives could "
                              "not be written to the settings file %1; add "
                              "credentials/keyStore=%2 there, or the passwords saved now "
                              "may not open in a later run. %3")
            .arg(path, problem.choice, problem.why)
            .trimmed();
    case KeyStoreProblem::Kind::SettingUnusable:
        return QStringLiteral("%1 Stored passwords can be neither sealed nor opened until it "
                              "names one.")
            .arg(problem.why);
    }
    return {};
}
