#pragma once

#include <QString>

class QObject;

// A part of the program that lives in a module of its own and is loaded on
// first use, so that the program neither links nor maps it at start-up.
struct ProgramModuleFile
{
    // The variable that names the file to load instead (tests, development).
    const char *environmentVariable;
    // The file's name, as built next to the program and installed in
    // ROOSTWICK_MODULE_DIR relative to it.
    QString fileName;
    // The interface it must implement (the IID of Q_DECLARE_INTERFACE).
    const char *interfaceId;
    // What the user reads when none is found: "the web view module ...".
    QString missing;
};

// The module's root object, from the first of: the file the environment
// variable names, the file next to the program, the file in the program's
// module folder. Null with `error` set when none loads or implements the
// interface. The module stays loaded for the rest of the program's life.
QObject *loadProgramModule(const ProgramModuleFile &module, QString *error);
