#include "common/crypto/PasswordCipher.hpp"

#include "common/crypto/Base64.hpp"
#include "common/log/Logger.hpp"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantrel {
namespace {

constexpr std::size_t kKeyFileSize = Aes::kKeySize + Aes::kBlockSize;

// Work buffers are wiped when they go, as they held a password.
template <std::size_t N>
struct WipedBuffer {
    std::array<std::uint8_t, N> bytes{};
    ~WipedBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::size_t encryptLimit(PasswordProfile profile)
{
    switch (profile) {
    case PasswordProfile::Gateway: return 95;
    case PasswordProfile::Pbx: return PasswordCipher::kMaxPlain;
    case PasswordProfile::Voicemail: return 0;
    }
    return 0;
}

std::size_t decryptLimit(PasswordProfile profile)
{
    switch (profile) {
    case PasswordProfile::Gateway: return 128;
    case PasswordProfile::Pbx: return PasswordCipher::kMaxPlain;
    case PasswordProfile::Voicemail: return 64;
    }
    return 0;
}

// Length of the plain text inside a decrypted buffer with PKCS#7 padding, or -1 when
// the padding is not well formed.
long unpaddedLength(const std::uint8_t* bytes, std::size_t length)
{
    if (length == 0 || length % Aes::kBlockSize != 0) {
        return -1;
    }
    const std::uint8_t pad = bytes[length - 1];
    if (pad == 0 || pad > Aes::kBlockSize) {
        return -1;
    }
    for (std::size_t i = length - pad; i < length; ++i) {
        if (bytes[i] != pad) {
            return -1;
        }
    }
    return static_cast<long>(length - pad);
}

struct ProcessCipher {
    std::mutex mutex;
    std::shared_ptr<const PasswordCipher> cipher;
};

ProcessCipher& processCipher()
{
    static ProcessCipher instance;
    return instance;
}

std::shared_ptr<const PasswordCipher> currentCipher()
{
    ProcessCipher& p = processCipher();
    std::lock_guard lock(p.mutex);
    return p.cipher;
}

std::atomic<std::uint64_t> gNextCipherId{1};

// This thread's decryption context, keyed for one cipher at a time: the PBX deciphers a
// password for every REGISTER, and keying a new context each time cost more than the
// deciphering itself.
Aes& threadDecryptor(std::uint64_t cipherId, const Aes::Key& key)
{
    thread_local std::uint64_t keyedFor = 0;
    thread_local Aes aes;
    if (keyedFor != cipherId) {
        (void)aes.setDecryptKey(key);
        keyedFor = cipherId;
    }
    return aes;
}

}  // namespace

PasswordKey::~PasswordKey()
{
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
}

std::string_view toString(PasswordKeyResult result)
{
    switch (result) {
    case PasswordKeyResult::Ok: return "Ok";
    case PasswordKeyResult::Missing: return "password key file is missing";
    case PasswordKeyResult::Unreadable: return "password key file cannot be read";
    case PasswordKeyResult::NotRegularFile: return "password key file is not a regular file";
    case PasswordKeyResult::WrongSize: return "password key file must hold exactly 48 bytes";
    case PasswordKeyResult::TooOpen: return "password key file must be readable by its owner only (mode 0600)";
    }
    return "Unknown";
}

PasswordKeyResult readPasswordKeyFile(const std::string& path, PasswordKey& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? PasswordKeyResult::Missing : PasswordKeyResult::Unreadable;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return PasswordKeyResult::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        return PasswordKeyResult::NotRegularFile;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return PasswordKeyResult::TooOpen;
    }
    if (st.st_size != static_cast<off_t>(kKeyFileSize)) {
        return PasswordKeyResult::WrongSize;
    }
    WipedBuffer<kKeyFileSize + 1> buffer;
    std::size_t got = 0;
    while (got < buffer.bytes.size()) {
        const ssize_t n = ::read(fd, buffer.bytes.data() + got, buffer.bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return PasswordKeyResult::Unreadable;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got != kKeyFileSize) {
        return PasswordKeyResult::WrongSize;
    }
    std::memcpy(out.key.data(), buffer.bytes.data(), Aes::kKeySize);
    std::memcpy(out.iv.data(), buffer.bytes.data() + Aes::kKeySize, Aes::kBlockSize);
    return PasswordKeyResult::Ok;
}

PasswordCipher::PasswordCipher(const PasswordKey& key, PasswordProfile profile)
    : mKey(key), mProfile(profile), mId(gNextCipherId++)
{
}

std::string PasswordCipher::encrypt(std::string_view plain) const
{
    if (plain.empty() || plain.size() > encryptLimit(mProfile)) {
        return {};
    }
    WipedBuffer<kMaxPlain + Aes::kBlockSize> work;
    std::memcpy(work.bytes.data(), plain.data(), plain.size());
    const std::size_t pad = Aes::kBlockSize - plain.size() % Aes::kBlockSize;
    std::memset(work.bytes.data() + plain.size(), static_cast<int>(pad), pad);
    const std::size_t padded = plain.size() + pad;

    Aes aes;
    Aes::Block chain = mKey.iv;
    if (aes.setEncryptKey(mKey.key) != AesResult::Ok ||
        aes.cryptCbc(AesDirection::Encrypt, padded, chain, work.bytes.data(), work.bytes.data()) != AesResult::Ok) {
        return {};
    }
    return base64Encode(std::string_view(reinterpret_cast<const char*>(work.bytes.data()), padded));
}

std::string PasswordCipher::decrypt(std::string_view text) const
{
    // The gateway has always answered the empty text for what is not a stored form.
    const auto notStored = [&] { return mProfile == PasswordProfile::Gateway ? std::string() : std::string(text); };
    std::optional<std::string> decoded = base64DecodeStrict(text);
    if (!decoded) {
        return notStored();
    }
    const std::size_t n = decoded->size();
    if (n < 1 || n > kMaxCipher || n % Aes::kBlockSize != 0) {
        return notStored();
    }
    WipedBuffer<kMaxCipher> work;
    Aes::Block chain = mKey.iv;
    if (threadDecryptor(mId, mKey.key)
            .cryptCbc(AesDirection::Decrypt, n, chain, reinterpret_cast<const std::uint8_t*>(decoded->data()),
                      work.bytes.data()) != AesResult::Ok) {
        return notStored();
    }
    OPENSSL_cleanse(decoded->data(), decoded->size());
    const long plainLength = unpaddedLength(work.bytes.data(), n);
    if (plainLength < 0 || static_cast<std::size_t>(plainLength) > decryptLimit(mProfile)) {
        return notStored();
    }
    return std::string(reinterpret_cast<const char*>(work.bytes.data()), static_cast<std::size_t>(plainLength));
}

GateWayAES::GateWayAES(const PasswordKey& key) : mKey(key) {}

bool GateWayAES::decrypt(const std::uint8_t* cipher, int length, std::uint8_t* out, int* inOutLength) const
{
    if (cipher == nullptr || out == nullptr || inOutLength == nullptr || length <= 0 || *inOutLength <= 0 ||
        *inOutLength < length || length % static_cast<int>(Aes::kBlockSize) != 0) {
        return false;
    }
    Aes aes;
    Aes::Block chain = mKey.iv;
    if (aes.setDecryptKey(mKey.key) != AesResult::Ok ||
        aes.cryptCbc(AesDirection::Decrypt, static_cast<std::size_t>(length), chain, cipher, out) != AesResult::Ok) {
        return false;
    }
    const long plainLength = unpaddedLength(out, static_cast<std::size_t>(length));
    if (plainLength < 0) {
        return false;
    }
    *inOutLength = static_cast<int>(plainLength);
    return true;
}

PasswordKeyResult loadPasswordKey(const std::string& path, PasswordProfile profile)
{
    PasswordKey key;
    const PasswordKeyResult result = readPasswordKeyFile(path, key);
    if (result == PasswordKeyResult::Ok) {
        installPasswordKey(key, profile);
    }
    return result;
}

void installPasswordKey(const PasswordKey& key, PasswordProfile profile)
{
    auto cipher = std::make_shared<const PasswordCipher>(key, profile);
    ProcessCipher& p = processCipher();
    std::lock_guard lock(p.mutex);
    p.cipher = std::move(cipher);
}

void clearPasswordKey()
{
    ProcessCipher& p = processCipher();
    std::lock_guard lock(p.mutex);
    p.cipher.reset();
}

bool passwordKeyInstalled()
{
    return currentCipher() != nullptr;
}

std::string_view toString(PasswordCipherResult result)
{
    switch (result) {
    case PasswordCipherResult::Ok: return "Ok";
    case PasswordCipherResult::NoKey: return "no stored-password key is loaded";
    case PasswordCipherResult::NotStorable: return "password is too long to be stored";
    }
    return "Unknown";
}

PasswordCipherResult encryptPassword(std::string_view plain, std::string& stored)
{
    stored.clear();
    // No password is stored as the empty text, with or without a key.
    if (plain.empty()) {
        return PasswordCipherResult::Ok;
    }
    auto cipher = currentCipher();
    if (!cipher) {
        VT_LOG_ERROR << "cannot encrypt a password: " << toString(PasswordCipherResult::NoKey);
        return PasswordCipherResult::NoKey;
    }
    stored = cipher->encrypt(plain);
    return stored.empty() ? PasswordCipherResult::NotStorable : PasswordCipherResult::Ok;
}

PasswordCipherResult decryptPassword(std::string_view text, std::string& plain)
{
    plain.clear();
    if (text.empty()) {
        return PasswordCipherResult::Ok;
    }
    auto cipher = currentCipher();
    if (!cipher) {
        VT_LOG_ERROR << "cannot decrypt a stored password: " << toString(PasswordCipherResult::NoKey);
        return PasswordCipherResult::NoKey;
    }
    plain = cipher->decrypt(text);
    return PasswordCipherResult::Ok;
}

}  // namespace Vantrel
