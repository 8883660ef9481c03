/*
 * Fills a frame with a sign-in or a token request. Both builders check the size before StartData,
 * so a refusal leaves the caller's frame as it was.
 */
#include "link/controller_requests.h"

#include "cipher/credential_cipher.h"

#include <cstdint>
#include <cstring>

#include <string.h> // explicit_bzero

bool buildSignIn(FrameBuilder &frame, const char *host, const char *userName, const char *password,
                 const char *key)
{
    if (!signInFits(std::strlen(userName), std::strlen(password)))
        return false;
    // Zeroed once: the transform writes 16 bytes, so field bytes from 16 on
    // (credentials of 16 characters or more) go out as zeros.
    std::uint8_t scratch[80] = {};
    frame.StartData(static_cast<char>(RequestCode::Authenticate), host);
    for (const char *credential : {userName, password}) {
        // The added 1 takes the terminating zero into the transform, matching the byte that
        // signInFits counts for each credential.
        const std::int32_t length =
            aes_encrypt_string(reinterpret_cast<const std::uint8_t *>(credential),
                               std::int32_t(std::strlen(credential) + 1), scratch, key);
        frame.AddData(static_cast<char>(length & 0xFF));
        frame.AddData(reinterpret_cast<const char *>(scratch), static_cast<unsigned long>(length));
    }
    // A plain memset could be optimised away here, as nothing reads the buffer afterwards.
    explicit_bzero(scratch, sizeof scratch);
    return true;
}

bool buildTokenRequest(FrameBuilder &frame, RequestCode code, const char *host, const char *token,
                       int stateByte)
{
    // The state byte takes one byte of the payload, so a token sent with it must be one shorter.
    if (std::strlen(token) > longestToken(stateByte >= 0))
        return false;
    frame.StartData(static_cast<char>(code), host);
    frame.AddData(token);
    if (stateByte >= 0)
        frame.AddData(static_cast<char>(stateByte));
    return true;
}
