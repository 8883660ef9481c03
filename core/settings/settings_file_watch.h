#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>

// Notices a change of the settings file on disk: each look() is one stat(),
// cheap enough for once a second, where a file system watcher would cost
// memory from the start. An editor that replaces the file gives it a new
// inode, so the folder need not be watched. A change is reported once the
// file has been left alone for the quiet interval, so that an editor that
// writes in several steps is read once, when it is done.
class SettingsFileWatch : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        std::chrono::milliseconds quiet{300};
    };

    SettingsFileWatch(const QString &path, Options options, QObject *parent = nullptr);

    // Looks at the file now; the first look only notes how it stands.
    void look();

signals:
    void changed();

private:
    struct Stamp
    {
        bool exists = false;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 seconds = 0;
        qint64 nanoseconds = 0;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };

    const QByteArray m_path;
    Stamp m_stamp;
    bool m_stamped = false;
    QTimer m_quiet;
};

// Each setting of the rules table as a settings file holds it, by key: a
// digest of its value, never the value itself (the shared key and passwords
// are among them); a key the file does not hold is absent.
using SettingsDigest = QHash<QString, QByteArray>;
// The file at `path` read as loadSettings() reads it; empty when it cannot
// be read.
SettingsDigest settingsDigest(const QString &path);
// The keys whose value differs between the two, in the order of the rules
// table.
QStringList changedSettings(const SettingsDigest &before, const SettingsDigest &after);
