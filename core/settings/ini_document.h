#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A settings file as QSettings (IniFormat) reads it, with where each of its
// settings and section headers lies in the bytes, so that one setting can be
// changed while every other byte stays as the user wrote it. QSettings reads
// several lines as one where a quote is left open or a line ends in a
// backslash, takes an unquoted `;` as the start of a comment, merges
// sections of the same name, lets the last of several values of a key win,
// and looks a key up in its own section only (never "link\sharedKey=" in
// [General]). This reads the file the same way, so that a writer changes the
// line the program would read, and a reader shows the value the program
// would use.
class IniDocument
{
public:
    struct Entry
    {
        enum class Kind
        {
            Section, // [name]
            Setting, // key=value
        };
        Kind kind = Kind::Setting;
        // From the start of its first line to after the line end of its
        // last, a comment after it on the same line included.
        qsizetype begin = 0;
        qsizetype end = 0;
        // Setting: the value as written, without the spaces around it (what
        // a new value replaces), and all that QSettings reads as the value.
        qsizetype valueBegin = 0;
        qsizetype valueEnd = 0;
        qsizetype rawValueBegin = 0;
        qsizetype rawValueEnd = 0;
        // The section: its name for a Section ("link"), the one it stands in
        // for a Setting; empty for [General] and what comes before any
        // header.
        QString section;
        // Setting: the key as QSettings names it ("link/sharedKey").
        QString key;
    };

    explicit IniDocument(QByteArray data);

    const QByteArray &data() const { return m_data; }
    // In the order of the file.
    const QList<Entry> &entries() const { return m_entries; }
    // A quote that is never closed: QSettings reads everything after it as
    // part of one value.
    bool endsInOpenQuote() const { return m_openQuote; }
    // The line end the file uses ("\r\n", "\n" or "\r"); "\n" for a file
    // without one.
    QByteArray lineEnd() const;

    // The entry whose value QSettings gives for `key`; -1 when none.
    qsizetype effectiveEntry(const QString &key) const;
    // The value QSettings gives for `key` (a list joined by commas, as
    // the program reads it), or nothing when the file does not hold it.
    std::optional<QString> value(const QString &key) const;

private:
    QByteArray m_data;
    QList<Entry> m_entries;
    bool m_openQuote = false;
};

// `value` as a settings file holds it, so that QSettings reads back exactly
// `value`: quoted where `;`, `,`, `=`, `"`, `\` or surrounding spaces would
// change it, control characters and U+FEFF escaped (QSettings drops a byte
// order mark where it starts decoding), a leading `@` doubled (QSettings
// takes "@Variant(...)" and its kin for other types), UTF-8 otherwise.
QByteArray iniEscapedValue(const QString &value);
