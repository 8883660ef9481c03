#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>

// Helpers for the fixed-size, NUL-terminated 8-bit text fields that travel
// between the window, the registry, files and the controllers.

// The longest prefix of `text` that has at most `maxBytes` bytes and does not
// end inside a UTF-8 sequence.
QByteArrayView utf8Prefix(QByteArrayView text, qsizetype maxBytes);

// Copies `text` into `field` of `size` bytes: cut to size - 1 bytes at a
// character boundary, then NUL-terminated. Returns the number of text bytes
// stored.
std::size_t copyToField(char *field, std::size_t size, QByteArrayView text);

template <std::size_t N> std::size_t copyToField(char (&field)[N], QByteArrayView text)
{
    return copyToField(field, N, text);
}

// The text of a field, read up to its first NUL and never past its end.
template <std::size_t N> QByteArrayView fieldView(const char (&field)[N])
{
    std::size_t len = 0;
    while (len < N && field[len] != '\0')
        ++len;
    return QByteArrayView(field, qsizetype(len));
}

template <std::size_t N> QString fieldText(const char (&field)[N])
{
    return QString::fromLocal8Bit(fieldView(field));
}
