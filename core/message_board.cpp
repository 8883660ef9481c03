/*
 * Keeps the messages in a list with one entry per key, and emits changed() only when an entry was
 * added, reworded or removed.
 */
#include "core/message_board.h"

void MessageBoard::post(const QString &key, const QString &text)
{
    for (Entry &entry : m_entries) {
        if (entry.key == key) {
            if (entry.text == text)
                return;
            // Replaced in place, so the message keeps its position in the bar.
            entry.text = text;
            emit changed();
            return;
        }
    }
    m_entries.append({key, text});
    emit changed();
}

void MessageBoard::clear(const QString &key)
{
    const auto removed = m_entries.removeIf([&](const Entry &entry) { return entry.key == key; });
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
