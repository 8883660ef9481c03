#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A home of its own for a test, removed with this object: the program's data
// and settings folders point into it, so that a test never touches the files
// of the user running it, nor those an earlier case left. The data folder
// goes under data/, the settings under config/; neither is made here, so a
// test sees the program make them.
class TemporaryHome
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR of this
    // process here, for a window made inside the test and for the programs
    // it starts.
    void use() const;
    // The system's environment with HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
    // XDG_RUNTIME_DIR pointing here, for a program started as from a login
    // of its own.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
};
