#pragma once

// A private folder for the files that a fuzz target writes for every input,
// made once per process and removed at its end. On a disk file system the
// writes and the flushes a rewritten file triggers cost a target most of its
// speed, so a memory file system is taken where there is one.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

inline const QString &fuzzTempFolder()
{
    static const std::unique_ptr<QTemporaryDir> folder = [] {
        const QFileInfo memory(QStringLiteral("/dev/shm"));
        const QString base =
            memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
        auto made =
            std::make_unique<QTemporaryDir>(base + QStringLiteral("/roostwick-fuzz-XXXXXX"));
        if (!made->isValid()) {
            std::fprintf(stderr, "fuzz: no temporary folder under %s\n", qPrintable(base));
            std::abort();
        }
        return made;
    }();
    static const QString path = folder->path();
    return path;
}

// The input written to a new file in that folder: every input gets a name of
// its own, so that nothing that keeps files by name (QSettings does) takes it
// for an earlier one.
inline QString writeFuzzInput(const QString &stem, const char *data, std::size_t size)
{
    static unsigned long long counter = 0;
    const QString path =
        fuzzTempFolder() + QLatin1Char('/') + stem + QLatin1Char('-') + QString::number(counter++);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(data, qint64(size)) != qint64(size)) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}
