/*
 * Builds each request and reply by joining code and payload and passing them to frame(), which
 * adds the marker, the length byte and the trailer. The length is a single byte, so code and
 * payload together may take at most 253 bytes.
 */
#include "tests/support/frames.h"

namespace Wire {

namespace {

QByteArray credentialField(const QByteArray &credential, const char *key)
{
    // The credential's NUL travels too; only the first 16 bytes are XORed,
    // the rest of the field stays zero.
    QByteArray field(credential.size() + 1, '\0');
    // With the credential "ab" the field has three bytes: 'a' ^ key[0], 'b' ^ key[1] and, for the
    // NUL, key[2] itself.
    for (qsizetype i = 0; i < field.size() && i < 16; ++i)
        field[i] = char((i < credential.size() ? credential[i] : 0) ^ key[i]);
    return field;
}

} // namespace

QByteArray frame(const QByteArray &codeAndPayload)
{
    // The length byte counts the code, the payload and the trailer.
    return "\x43\x43" + QByteArray(1, char(codeAndPayload.size() + 2)) + codeAndPayload +
           "\x55\xaa";
}

QByteArray discoveryRequest()
{
    return frame(QByteArray(1, '\x01'));
}

QByteArray tokenFrame(char code, const QByteArray &token, int stateByte)
{
    QByteArray payload = token + '\0';
    // 0 is a state to send; only a negative number leaves the byte out.
    if (stateByte >= 0)
        payload += char(stateByte);
    return frame(code + payload);
}

QByteArray authenticationFrame(const QByteArray &user, const QByteArray &password, const char *key)
{
    QByteArray payload;
    for (const QByteArray &credential : {user, password}) {
        const QByteArray field = credentialField(credential, key);
        payload += char(field.size()) + field;
    }
    return frame('\x08' + payload);
}

QByteArray discoveryReply(const QByteArray &name, std::uint8_t doorState, const QByteArray &mac)
{
    return frame('\x81' + name + '\0' + char(doorState) + mac);
}

QByteArray stateReply(ReplyCode code, std::uint8_t value)
{
    return frame(QByteArray(1, char(code)) + char(value));
}

QByteArray textReply(ReplyCode code, const QByteArray &text)
{
    return frame(char(code) + text + '\0');
}

QByteArray upTimeReply(std::uint32_t seconds)
{
    // 3661 seconds (0x0E4D) travel as 4D 0E 00 00.
    QByteArray payload(1, '\x8d');
    for (int shift = 0; shift < 32; shift += 8)
        payload += char((seconds >> shift) & 0xff);
    return frame(payload);
}

} // namespace Wire
