#include "core/settings/ini_document.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace {

// Only these start a line late: QSettings takes "\v[link]" for no header.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

int hexDigit(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int octalDigit(char c)
{
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

// One line as QSettings reads it: it may run over several lines of the file
// (an open quote, a backslash before the line end), comments before it are
// skipped, and an unquoted `;` ends it.
struct LogicalLine
{
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1; // the first unquoted '='
};

bool nextLogicalLine(QByteArrayView data, qsizetype &position, LogicalLine &line, bool &openQuote)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    qsizetype start = position;
    while (start < size && isSpace(data[start]))
        ++start;

    qsizetype i = start;
    while (i < size) {
        const char c = data[i++];
        if (c == '=') {
            if (!inQuotes && line.equals == -1)
                line.equals = i - 1;
        } else if (isLineEnd(c)) {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            // The next character is taken as it is, a line end too; a line
            // end of two characters counts as one.
            if (i < size) {
                const char next = data[i++];
                if (i < size) {
                    const char after = data[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == start + 1) {
                // A comment line, and any space after it, belong to no line.
                while (i < size && !isLineEnd(data[i]))
                    ++i;
                while (i < size && isSpace(data[i]))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    if (inQuotes && i == size)
        openQuote = true;
    position = i;
    line.start = start;
    line.length = i - start;
    return line.length > 0;
}

// A key or section name as QSettings takes it: %XX and %UXXXX for one
// character, a backslash for '/'.
QString unescapedKey(QByteArrayView bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QString key;
    key.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u'\\') {
            key += u'/';
            ++i;
            continue;
        }
        if (c != u'%' || i == text.size() - 1) {
            key += c;
            ++i;
            continue;
        }
        const bool wide = text[i + 1] == u'U';
        const qsizetype first = i + (wide ? 2 : 1);
        const qsizetype digits = wide ? 4 : 2;
        char16_t code = 0;
        bool ok = first + digits <= text.size();
        for (qsizetype d = first; ok && d < first + digits; ++d) {
            const int digit = hexDigit(text[d].unicode());
            ok = digit >= 0;
            code = char16_t(code * 16 + std::max(digit, 0));
        }
        if (!ok) {
            key += u'%';
            ++i;
            continue;
        }
        key += QChar(code);
        i = first + digits;
    }
    return key;
}

QString sectionName(QByteArrayView line)
{
    const qsizetype close = line.indexOf(']');
    const QByteArray name =
        (close < 0 ? line.sliced(1) : line.sliced(1, close - 1)).toByteArray().trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return {};
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.sliced(1));
    return unescapedKey(name);
}

QString sectionPrefix(const QString &section)
{
    return section.isEmpty() ? QString() : section + u'/';
}

void chopTrailingSpaces(QString &text, qsizetype limit)
{
    while (text.size() > limit && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
}

struct Unescaped
{
    QString text;
    bool isList = false;
    QStringList items;
};

// The bytes after "key=" as QSettings takes them apart: quotes, escapes, and
// a list wherever an unquoted comma stands.
Unescaped unescape(QByteArrayView text)
{
    Unescaped out;
    QString &current = out.text;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const qsizetype size = text.size();
    bool inQuotes = false;
    bool quoted = false;
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < size && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    skipSpaces();
    qsizetype chopLimit = 0;
    // Text that ends inside an escape keeps its trailing spaces.
    bool chopAtEnd = true;

    while (i < size) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
            if (i >= size) {
                chopAtEnd = false;
                break;
            }
            const char escaped = text[i++];
            static constexpr char simple[][2] = {
                {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            const auto *found =
                std::find_if(std::begin(simple), std::end(simple),
                             [&](const char(&pair)[2]) { return pair[0] == escaped; });
            if (found != std::end(simple)) {
                current += QLatin1Char((*found)[1]);
            } else if (escaped == 'x' || octalDigit(escaped) >= 0) {
                const bool hex = escaped == 'x';
                if (hex && i >= size) {
                    chopAtEnd = false;
                    break;
                }
                if (!hex || hexDigit(char16_t(uchar(text[i]))) >= 0) {
                    char16_t code = hex ? 0 : char16_t(octalDigit(escaped));
                    for (;;) {
                        const int digit = i < size ? (hex ? hexDigit(char16_t(uchar(text[i])))
                                                          : octalDigit(text[i]))
                                                   : -1;
                        if (digit < 0)
                            break;
                        code = char16_t(code * (hex ? 16 : 8) + digit);
                        ++i;
                    }
                    current += QChar(code);
                    if (i >= size) {
                        chopAtEnd = false;
                        break;
                    }
                }
            } else if (isLineEnd(escaped)) {
                if (i < size && isLineEnd(text[i]) && text[i] != escaped)
                    ++i;
            }
            // Any other escaped character is dropped.
            chopLimit = current.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = current.size();
            }
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(current, chopLimit);
            out.isList = true;
            out.items.append(current);
            current.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
            continue;
        }
        qsizetype end = i + 1;
        while (end < size && text[end] != '\\' && text[end] != '"' && text[end] != ',')
            ++end;
        current += utf8.decode(text.sliced(i, end - i));
        i = end;
    }
    if (chopAtEnd && !quoted)
        chopTrailingSpaces(current, chopLimit);
    if (out.isList)
        out.items.append(current);
    return out;
}

// What QSettings makes of a text that begins with '@': another type
// ("@Variant(...)", "@Rect(...)", ...), whose text the program reads as
// empty, or the text itself with one '@' less.
std::optional<QString> atValue(const QString &text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return text.sliced(11).chopped(1);
        if (text.startsWith(QLatin1String("@String(")))
            return text.sliced(8).chopped(1);
        for (const char *other : {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("}) {
            if (text.startsWith(QLatin1String(other)))
                return std::nullopt;
        }
        if (text == QLatin1String("@Invalid()"))
            return std::nullopt;
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.sliced(1);
    return text;
}

QString readValue(QByteArrayView text)
{
    const Unescaped value = unescape(text);
    if (!value.isList)
        return atValue(value.text).value_or(QString());
    // A list with an item that is another type is no list of texts: the
    // program reads it as empty.
    QStringList items;
    for (const QString &item : value.items) {
        if (item.startsWith(u'@') && !item.startsWith(QLatin1String("@@")))
            return {};
        items.append(item.startsWith(u'@') ? item.sliced(1) : item);
    }
    return items.join(u',');
}

void appendHexEscape(QByteArray &out, char16_t c)
{
    out += "\\x" + QByteArray::number(uint(c), 16);
}

} // namespace

IniDocument::IniDocument(QByteArray data) : m_data(std::move(data))
{
    // QSettings skips a UTF-8 byte order mark; so does this, and keeps it.
    const qsizetype first = m_data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    const QByteArrayView bytes(m_data);
    QString section;
    qsizetype position = first;
    LogicalLine line;
    while (nextLogicalLine(bytes, position, line, m_openQuote)) {
        Entry entry;
        qsizetype begin = line.start;
        while (begin > first && !isLineEnd(bytes[begin - 1]))
            --begin;
        qsizetype end = line.start + line.length;
        while (end < bytes.size() && !isLineEnd(bytes[end]))
            ++end;
        if (end < bytes.size())
            end += bytes.sliced(end).startsWith("\r\n") ? 2 : 1;
        entry.begin = begin;
        entry.end = end;

        const QByteArrayView text = bytes.sliced(line.start, line.length);
        if (text.startsWith('[')) {
            section = sectionName(text);
            entry.kind = Entry::Kind::Section;
            entry.section = section;
            m_entries.append(entry);
            continue;
        }
        if (line.equals < 0)
            continue; // neither a header nor a setting: QSettings skips it
        entry.kind = Entry::Kind::Setting;
        entry.section = section;
        entry.key = sectionPrefix(section) +
                    unescapedKey(
                        bytes.sliced(line.start, line.equals - line.start).toByteArray().trimmed());
        entry.rawValueBegin = line.equals + 1;
        entry.rawValueEnd = line.start + line.length;
        entry.valueBegin = entry.rawValueBegin;
        entry.valueEnd = entry.rawValueEnd;
        while (entry.valueBegin < entry.valueEnd &&
               (bytes[entry.valueBegin] == ' ' || bytes[entry.valueBegin] == '\t'))
            ++entry.valueBegin;
        while (entry.valueEnd > entry.valueBegin &&
               (bytes[entry.valueEnd - 1] == ' ' || bytes[entry.valueEnd - 1] == '\t'))
            --entry.valueEnd;
        m_entries.append(entry);
    }
}

QByteArray IniDocument::lineEnd() const
{
    for (qsizetype i = 0; i < m_data.size(); ++i) {
        if (m_data[i] == '\n')
            return QByteArrayLiteral("\n");
        if (m_data[i] == '\r')
            return m_data.sliced(i).startsWith("\r\n") ? QByteArrayLiteral("\r\n")
                                                       : QByteArrayLiteral("\r");
    }
    return QByteArrayLiteral("\n");
}

qsizetype IniDocument::effectiveEntry(const QString &key) const
{
    // QSettings reads the one section a key is looked up in when it is first
    // asked for: for "link/sharedKey" the section of the greatest name not
    // after the key ([link], unless a [link/a...] stands between), provided
    // the key begins with it; for a key without a section, [General]. The
    // lines of all headers of that name count, and the last value wins.
    // [General] is never read for a key with a section, so
    // "link\sharedKey=" there is not what the program uses.
    QString section;
    if (key.contains(u'/')) {
        bool found = false;
        for (const Entry &entry : m_entries) {
            const QString prefix = sectionPrefix(entry.section);
            if (entry.kind == Entry::Kind::Section && prefix <= key &&
                (!found || prefix > section)) {
                section = prefix;
                found = true;
            }
        }
        if (!found || section.isEmpty() || !key.startsWith(section))
            return -1;
    }
    qsizetype last = -1;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        if (entry.kind == Entry::Kind::Setting && entry.key == key &&
            sectionPrefix(entry.section) == section)
            last = i;
    }
    return last;
}

std::optional<QString> IniDocument::value(const QString &key) const
{
    const qsizetype index = effectiveEntry(key);
    if (index < 0)
        return std::nullopt;
    const Entry &entry = m_entries[index];
    return readValue(QByteArrayView(m_data).sliced(entry.rawValueBegin,
                                                   entry.rawValueEnd - entry.rawValueBegin));
}

QByteArray iniEscapedValue(const QString &value)
{
    // QSettings reads "@@..." as "@...".
    const QString text = value.startsWith(u'@') ? u'@' + value : value;
    QByteArray out;
    bool quote = false;
    // After "\x1" a hex digit would continue the number.
    bool escapeHexDigit = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (escapeHexDigit && hexDigit(c) >= 0) {
            appendHexEscape(out, c);
            continue;
        }
        escapeHexDigit = false;
        switch (c) {
        case ';':
        case ',':
        case '=':
            quote = true;
            out += char(c);
            break;
        case '"':
        case '\\':
            quote = true;
            out += '\\';
            out += char(c);
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        default:
            // QSettings drops a byte order mark that is the first text it
            // decodes in a value, which may be anywhere after an escape.
            if (c < 0x20 || c == 0x7f || c == 0xfeff) {
                appendHexEscape(out, c);
                escapeHexDigit = true;
            } else if (c < 0x80) {
                out += char(c);
            } else {
                // A character outside the first plane is two halves.
                const qsizetype length =
                    QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                        ? 2
                        : 1;
                out += text.sliced(i, length).toUtf8();
                i += length - 1;
            }
        }
    }
    if (quote || out.startsWith(' ') || out.endsWith(' '))
        return '"' + out + '"';
    return out;
}
