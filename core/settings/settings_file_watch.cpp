/*
 * Polls one file by comparing stat() results, and reduces settings to hashes so that two readings
 * can be compared key by key. look() restarts a timer when the stamp moves, and that timer's
 * timeout is emitted as changed(). The signal carries no detail: finding which keys moved takes a
 * settingsDigest() from before and one from after, given to changedSettings().
 */
#include "core/settings/settings_file_watch.h"

#include "core/settings/ini_document.h"
#include "core/settings/setting_rules.h"
#include "core/settings/settings.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

SettingsFileWatch::SettingsFileWatch(const QString &path, Options options, QObject *parent)
    : QObject(parent), m_path(QFile::encodeName(path))
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(options.quiet);
    connect(&m_quiet, &QTimer::timeout, this, &SettingsFileWatch::changed);
}

void SettingsFileWatch::look()
{
    if (m_path.isEmpty())
        return;
    using FileStatus = struct stat;
    FileStatus info{};
    Stamp now;
    // A failed stat() leaves the default stamp, so a file that vanishes or appears counts as a
    // change too.
    if (::stat(m_path.constData(), &info) == 0)
        now = {true, quint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
               qint64(info.st_mtim.tv_nsec)};
    if (m_stamped && now == m_stamp)
        return;
    const bool first = !m_stamped;
    m_stamp = now;
    m_stamped = true;
    // Restarted by every change: read once the file is left alone.
    if (!first)
        m_quiet.start();
}

SettingsDigest settingsDigest(const QString &path)
{
    SettingsDigest digest;
    const PrivateFileRead file = readSettingsFile(path);
    if (!file.isRead())
        return digest;
    const IniDocument document(file.data);
    for (const SettingRule &rule : settingRules()) {
        if (const std::optional<QString> value = document.value(rule.key))
            digest.insert(rule.key,
                          QCryptographicHash::hash(value->toUtf8(), QCryptographicHash::Sha256));
    }
    return digest;
}

QStringList changedSettings(const SettingsDigest &before, const SettingsDigest &after)
{
    QStringList changed;
    for (const SettingRule &rule : settingRules()) {
        // An absent key yields an empty array, while a present but empty value still hashes to 32
        // bytes, so the two differ.
        if (before.value(rule.key) != after.value(rule.key))
            changed.append(rule.key);
    }
    return changed;
}
