#pragma once

#include <QByteArray>
#include <QString>

// Reads the shared key from a file that holds it on its first line (a line
// end after it is allowed). The key is checked as the program checks its
// setting; no message ever repeats it. A file that others than its owner may
// read is used, with a warning.
struct SharedKeyFile
{
    QByteArray key; // empty on failure
    QString error;
    QString warning;
};
SharedKeyFile readSharedKeyFile(const QString &path);
