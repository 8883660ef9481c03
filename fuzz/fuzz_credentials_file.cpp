// A credentials file may be written by hand, left half-written by another
// program or altered by anyone who can write to the data folder, and what
// LoadCoopCredentials makes of it goes into a controller record and onto the
// network. The input is the file's bytes, read through the real reader with
// three key stores: one that holds a fixed key (so that kept inputs with a
// password sealed under it open), one that has not been started, and one
// whose key file is damaged.
//
// Besides what the sanitizers catch: both values fit a record (79 bytes, no
// NUL, no line end), are valid UTF-8 wherever the file is, and come from the
// file; a password that cannot be used is empty; and the three stores agree on
// everything the key does not decide.

#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "fuzz/fuzz_temp_folder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char *property)
{
    std::fprintf(stderr, "fuzz_credentials_file: property violated: %s\n", property);
    __builtin_trap();
}

#define CHECK(condition) ((condition) ? void(0) : fail(#condition))

[[noreturn]] void setUpFailed(const char *what)
{
    std::fprintf(stderr, "fuzz_credentials_file: %s\n", what);
    std::abort();
}

constexpr qsizetype RecordTextBytes = 79;

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no
// sequence cut short.
bool isValidUtf8(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

struct KeyStores
{
    std::unique_ptr<CredentialsKeyStore> ready;
    std::unique_ptr<CredentialsKeyStore> notStarted;
    std::unique_ptr<CredentialsKeyStore> unavailable;
};

std::unique_ptr<CredentialsKeyStore> fileStore(const QString &dataFolder, const QByteArray &keyFile)
{
    if (!QDir().mkpath(dataFolder) ||
        !QFile::setPermissions(dataFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner))
        setUpFailed("cannot make a data folder");
    if (!keyFile.isNull()) {
        const QString written =
            writeFuzzInput(QStringLiteral("key"), keyFile.constData(), std::size_t(keyFile.size()));
        if (!QFile::rename(written, CredentialsKeyStore::keyFilePath(dataFolder)))
            setUpFailed("cannot place a key file");
    }
    CredentialsKeyStore::Options options;
    options.choice = KeyStoreChoice::File;
    options.dataFolder = dataFolder;
    return std::make_unique<CredentialsKeyStore>(options);
}

// Set up once per process: the key stores answer from their key files at
// start() and keep the key for the rest of the run.
const KeyStores &keyStores()
{
    static const KeyStores stores = [] {
        // A sealed password under another key is reported in the log; the
        // fuzzer makes thousands of them a second.
        QLoggingCategory::setFilterRules(QStringLiteral("roostwick.credentials.warning=false"));

        QByteArray fixedKey(qsizetype(SealingKey::Size), '\0');
        for (qsizetype i = 0; i < fixedKey.size(); ++i)
            fixedKey[i] = char(0x52 + 7 * i); // fuzz/corpus/credentials_file seals under this
        const QString root = fuzzTempFolder();
        KeyStores made;
        made.ready = fileStore(root + QStringLiteral("/ready"), fixedKey);
        made.ready->start();
        made.notStarted = fileStore(root + QStringLiteral("/not-started"), {});
        made.unavailable = fileStore(root + QStringLiteral("/damaged"), QByteArray("short"));
        made.unavailable->start();
        if (made.ready->state() != CredentialsKeyStore::State::Ready ||
            made.unavailable->state() != CredentialsKeyStore::State::Unavailable)
            setUpFailed("the key stores did not start as planned");
        return made;
    }();
    return stores;
}

void checkValues(const CoopCredentials &read, QByteArrayView file)
{
    for (const QByteArray *value : {&read.userName, &read.password}) {
        CHECK(value->size() <= RecordTextBytes);
        CHECK(!value->contains('\0'));
        CHECK(!value->contains('\n'));
        // Cut at a character boundary: a cut inside a character leaves a
        // sequence cut short, which is not valid UTF-8.
        if (isValidUtf8(file))
            CHECK(isValidUtf8(*value));
    }
    CHECK(read.isUsable() == (read.status == LoadStatus::Usable));
    if (!read.isUsable())
        CHECK(read.password.isEmpty());
    if (read.passwordInClear)
        CHECK(read.isUsable());
    // Taken from the file, never made up; a password in the clear too.
    CHECK(file.contains(read.userName));
    if (read.passwordInClear)
        CHECK(file.contains(read.password));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const KeyStores &keys = keyStores();
    const QByteArrayView file(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = writeFuzzInput(QStringLiteral("credentials"), file.data(), size);
    const CoopCredentials ready = LoadCoopCredentials(path, *keys.ready);
    const CoopCredentials pending = LoadCoopCredentials(path, *keys.notStarted);
    const CoopCredentials unavailable = LoadCoopCredentials(path, *keys.unavailable);
    QFile::remove(path);
    checkValues(ready, file);
    checkValues(pending, file);
    checkValues(unavailable, file);

    // A file that is not read at all (refused, say) is refused alike
    // whatever the key store; it has no password to use.
    const auto aboutThePassword = [](LoadStatus status) {
        return status == LoadStatus::Usable || status == LoadStatus::KeyPending ||
               status == LoadStatus::KeyUnavailable || status == LoadStatus::SealedOtherKey ||
               status == LoadStatus::SealedNewerFormat;
    };
    if (!aboutThePassword(ready.status)) {
        CHECK(pending.status == ready.status && unavailable.status == ready.status);
        return 0;
    }

    // What each store can answer: a key that is there never reads as missing,
    // a missing one never as the wrong one.
    CHECK(ready.status == LoadStatus::Usable || ready.status == LoadStatus::SealedOtherKey ||
          ready.status == LoadStatus::SealedNewerFormat);
    CHECK(pending.status == LoadStatus::Usable || pending.status == LoadStatus::KeyPending ||
          pending.status == LoadStatus::SealedNewerFormat);
    CHECK(unavailable.status == LoadStatus::Usable ||
          unavailable.status == LoadStatus::KeyUnavailable ||
          unavailable.status == LoadStatus::SealedNewerFormat);

    // The user name and whether the password is in the clear or of a newer
    // format do not depend on the key.
    CHECK(ready.userName == pending.userName && ready.userName == unavailable.userName);
    CHECK(ready.passwordInClear == pending.passwordInClear &&
          ready.passwordInClear == unavailable.passwordInClear);
    CHECK((pending.status == LoadStatus::SealedNewerFormat) ==
          (ready.status == LoadStatus::SealedNewerFormat));
    CHECK((pending.status == LoadStatus::SealedNewerFormat) ==
          (unavailable.status == LoadStatus::SealedNewerFormat));
    // A sealed password needs the key in every store.
    CHECK((pending.status == LoadStatus::KeyPending) ==
          (unavailable.status == LoadStatus::KeyUnavailable));
    if (ready.status == LoadStatus::SealedOtherKey)
        CHECK(pending.status == LoadStatus::KeyPending);
    // No sealed password: the key plays no part.
    if (pending.isUsable()) {
        CHECK(ready.isUsable() && unavailable.isUsable());
        CHECK(ready.password == pending.password && unavailable.password == pending.password);
    }
    // An opened password was sealed, so not in the clear.
    if (ready.isUsable() && pending.status == LoadStatus::KeyPending)
        CHECK(!ready.passwordInClear);
    return 0;
}
