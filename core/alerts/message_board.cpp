/*
 * Holds the current messages, at most one for each pair of key and subject, and emits changed()
 * only when the list differs afterwards. post adds an entry or rewrites it in place, clear and
 * clearAllBut remove entries, and the readers go through them in list order.
 */
#include "core/alerts/message_board.h"

MessageKey messageKey(LinkProblem::Cause cause)
{
    switch (cause) {
    case LinkProblem::DiscoverySend:
        return MessageKey::DiscoverySend;
    case LinkProblem::ControllerSend:
        return MessageKey::ControllerSend;
    case LinkProblem::CredentialsTooLong:
        return MessageKey::CredentialsTooLong;
    case LinkProblem::Token:
        return MessageKey::Token;
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // about a cause added later.
    return MessageKey::ControllerSend;
}

void MessageBoard::post(MessageKey key, const QString &subject, const QString &text,
                        MessageAction action)
{
    for (Entry &entry : m_entries) {
        if (entry.key == key && entry.subject == subject) {
            // Posting the same message again is silent, so a cause may repeat it freely.
            if (entry.text == text && entry.action == action)
                return;
            // Rewritten in place, so the message keeps its position.
            entry.text = text;
            entry.action = action;
            emit changed();
            return;
        }
    }
    m_entries.append({key, subject, text, action});
    emit changed();
}

void MessageBoard::clear(MessageKey key, const QString &subject)
{
    const auto removed = m_entries.removeIf(
        [&](const Entry &entry) { return entry.key == key && entry.subject == subject; });
    if (removed > 0)
        emit changed();
}

void MessageBoard::clearAllBut(MessageKey key, const QSet<QString> &kept)
{
    // An empty `kept` removes every message of the key.
    const auto removed = m_entries.removeIf(
        [&](const Entry &entry) { return entry.key == key && !kept.contains(entry.subject); });
    if (removed > 0)
        emit changed();
}

QStringList MessageBoard::texts() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        out.append(entry.text);
    return out;
}

MessageAction MessageBoard::action() const
{
    // When several messages offer an action, the earliest in the list wins.
    for (const Entry &entry : m_entries) {
        if (entry.action != MessageAction::None)
            return entry.action;
    }
    return MessageAction::None;
}
