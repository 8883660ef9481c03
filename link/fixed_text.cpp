#include "link/fixed_text.h"

#include <cstring>

QByteArrayView utf8Prefix(QByteArrayView text, qsizetype maxBytes)
{
    if (maxBytes <= 0)
        return text.first(0);
    if (text.size() <= maxBytes)
        return text;
    qsizetype end = maxBytes;
    // A continuation byte (10xxxxxx) at the cut means the cut falls inside a
    // character: step back to that character's first byte and drop it whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.first(end);
}

std::size_t copyToField(char *field, std::size_t size, QByteArrayView text)
{
    if (size == 0)
        return 0;
    const QByteArrayView kept = utf8Prefix(text, qsizetype(size - 1));
    if (!kept.isEmpty()) // an empty view may have no data pointer at all
        std::memcpy(field, kept.data(), std::size_t(kept.size()));
    std::memset(field + kept.size(), 0, size - std::size_t(kept.size()));
    return std::size_t(kept.size());
}
