#pragma once

#include <QList>
#include <QObject>
#include <QString>

// The problems that currently need the user, one sentence per cause. A cause
// posts its message under its own key and takes it back when it is gone; the
// message bar shows whatever is here, in the order the causes first appeared.
class MessageBoard : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Shows `text` for `key`, replacing an earlier message of the same key.
    void post(const QString &key, const QString &text);
    // Takes the message of `key` back, if there is one.
    void clear(const QString &key);

    QStringList texts() const;
    bool isEmpty() const { return m_entries.isEmpty(); }

signals:
    void changed();

private:
    struct Entry
    {
        QString key;
        QString text;
    };
    QList<Entry> m_entries;
};
