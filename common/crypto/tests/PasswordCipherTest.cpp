/*
 * Tests the stored form of passwords from the cipher class up to the process-wide key and the file
 * it is read from. Most tests draw a random key, build a stored form with the PBX profile or
 * directly with OpenSSL, and then check what a given profile makes of it. The limits of the three
 * profiles sit in a table, and the fallback for text that is not a stored form has its own tests.
 * The process-wide key is shared by all tests in the program, so the tests that install one clear
 * it again.
 */
#include "common/crypto/PasswordCipher.hpp"
#include "common/crypto/Base64.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

using Vantrel::PasswordCipher;
using Vantrel::PasswordKey;
using Vantrel::PasswordKeyResult;
using Vantrel::PasswordProfile;

// Gives a new key at each call, so an expected form must be computed from the same PasswordKey
// object that the cipher was given.
PasswordKey randomKey()
{
    PasswordKey key;
    RAND_bytes(key.key.data(), static_cast<int>(key.key.size()));
    RAND_bytes(key.iv.data(), static_cast<int>(key.iv.size()));
    return key;
}

// The same transformation through OpenSSL's own padded CBC, as an independent check.
std::string referenceForm(const PasswordKey& key, const std::string& plain)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(plain.size() + 32, '\0');
    int n1 = 0;
    int n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.key.data(), key.iv.data());
    // Padding adds 1 to 16 bytes, so the 32 spare bytes are enough. For 15 plain bytes the update
    // writes nothing and the final call 16; for 16 plain bytes each writes 16. The text is
    // therefore n1 + n2 bytes long.
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return Vantrel::base64Encode(out);
}

// Makes a repeatable password of printable characters with codes from 33 to 122. The steps of 7
// modulo 90 repeat only after 90 characters, so neighbouring blocks differ.
std::string passwordOf(std::size_t length)
{
    std::string p;
    for (std::size_t i = 0; i < length; ++i) {
        p.push_back(static_cast<char>('!' + (i * 7) % 90));
    }
    return p;
}

const char* profileName(PasswordProfile p)
{
    switch (p) {
    case PasswordProfile::Gateway: return "gateway";
    case PasswordProfile::Pbx: return "pbx";
    case PasswordProfile::Voicemail: return "voicemail";
    }
    return "?";
}

// formLength follows from the padding and Base64: 16 bytes are padded to 32 and give 44
// characters, 95 are padded to 96 and give 128, and 1024 are padded to 1040 and give 1388.
struct CipherCase {
    PasswordProfile profile;
    std::size_t length;
    std::size_t formLength;  // 0: encryption gives the empty text
    bool decrypts;           // the stored form (made by the PBX) decrypts in this profile
};

std::ostream& operator<<(std::ostream& os, const CipherCase& c)
{
    return os << profileName(c.profile) << " with " << c.length << " bytes";
}

class StoredPassword : public testing::TestWithParam<CipherCase> {
protected:
    // GoogleTest builds a new fixture for each case, so each one runs under its own key.
    PasswordKey mKey = randomKey();
};

TEST_P(StoredPassword, encryptsWithinLimitsAndRoundTrips)
{
    const CipherCase& c = GetParam();
    const PasswordCipher cipher(mKey, c.profile);
    // The PBX cipher supplies the stored forms for the second half, since the voicemail profile
    // encrypts nothing and the gateway stops at 95 bytes. This lets decryption limits be tested
    // beyond what the profile itself can encrypt.
    const PasswordCipher pbx(mKey, PasswordProfile::Pbx);
    const std::string plain = passwordOf(c.length);

    const std::string form = cipher.encrypt(plain);
    EXPECT_EQ(form.size(), c.formLength);
    if (!form.empty()) {
        EXPECT_EQ(form, referenceForm(mKey, plain));
        EXPECT_EQ(cipher.encrypt(plain), form) << "encryption must be deterministic";
    }

    // The PBX cannot encrypt these lengths either, so there is no stored form to decrypt.
    if (c.length == 0 || c.length > PasswordCipher::kMaxPlain) {
        return;
    }
    const std::string stored = pbx.encrypt(plain);
    ASSERT_FALSE(stored.empty());
    // What a refused decryption gives depends on the profile: empty text from the gateway, the
    // stored text itself from the other two.
    const std::string notStored = c.profile == PasswordProfile::Gateway ? std::string() : stored;
    EXPECT_EQ(cipher.decrypt(stored), c.decrypts ? plain : notStored);
}

// Pairs of lengths sit on both sides of each limit. The gateway rows for 96 and 128 bytes show
// that its two limits differ: it refuses to encrypt such passwords but still decrypts them.
INSTANTIATE_TEST_SUITE_P(Lengths, StoredPassword, testing::Values(
    CipherCase{PasswordProfile::Pbx, 0, 0, false},
    CipherCase{PasswordProfile::Pbx, 1, 24, true},
    CipherCase{PasswordProfile::Pbx, 15, 24, true},
    CipherCase{PasswordProfile::Pbx, 16, 44, true},
    CipherCase{PasswordProfile::Pbx, 95, 128, true},
    CipherCase{PasswordProfile::Pbx, 96, 152, true},
    CipherCase{PasswordProfile::Pbx, 200, 280, true},
    CipherCase{PasswordProfile::Pbx, 1024, 1388, true},
    CipherCase{PasswordProfile::Pbx, 1025, 0, false},
    CipherCase{PasswordProfile::Gateway, 0, 0, false},
    CipherCase{PasswordProfile::Gateway, 1, 24, true},
    CipherCase{PasswordProfile::Gateway, 15, 24, true},
    CipherCase{PasswordProfile::Gateway, 16, 44, true},
    CipherCase{PasswordProfile::Gateway, 70, 108, true},
    CipherCase{PasswordProfile::Gateway, 95, 128, true},
    CipherCase{PasswordProfile::Gateway, 96, 0, true},
    CipherCase{PasswordProfile::Gateway, 128, 0, true},
    CipherCase{PasswordProfile::Gateway, 129, 0, false},
    CipherCase{PasswordProfile::Gateway, 1025, 0, false},
    CipherCase{PasswordProfile::Voicemail, 1, 0, true},
    CipherCase{PasswordProfile::Voicemail, 64, 0, true},
    CipherCase{PasswordProfile::Voicemail, 65, 0, false},
    CipherCase{PasswordProfile::Voicemail, 70, 0, false}));

// Each thread keeps a deciphering context keyed for the last cipher it served: ciphers of
// other keys, one made where another was, and other threads must each get their own key.
TEST(StoredPasswordForm, ciphersOfOtherKeysAndThreadsDecipherWithTheirOwnKey)
{
    const PasswordKey keyA = randomKey();
    const PasswordKey keyB = randomKey();
    const std::string plain = passwordOf(20);
    const PasswordCipher a(keyA, PasswordProfile::Pbx);
    const PasswordCipher b(keyB, PasswordProfile::Pbx);
    const std::string formA = a.encrypt(plain);
    const std::string formB = b.encrypt(plain);
    ASSERT_NE(formA, formB);
    // Alternating between the two ciphers forces this thread's context to change keys at each
    // step, and the second round returns to a key used before. Deciphering formA with b gives
    // either the text itself or garbage, but not the password.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(a.decrypt(formA), plain);
        EXPECT_EQ(b.decrypt(formB), plain);
        EXPECT_NE(b.decrypt(formA), plain);
    }
    for (const PasswordKey* key : {&keyB, &keyA}) {
        // The first cipher is destroyed before the second is made, so the second may get the same
        // address. A context that recognised its cipher by address would then go on using keyB for
        // formA.
        auto again = std::make_unique<PasswordCipher>(*key, PasswordProfile::Pbx);
        EXPECT_EQ(again->decrypt(key == &keyA ? formA : formB), plain);
    }
    std::string inThread;
    // The new thread has no context from earlier calls and must key its own. Joining it before
    // inThread is read also keeps the two threads from touching the string at once.
    std::thread([&] { inThread = b.decrypt(formB); }).join();
    EXPECT_EQ(inThread, plain);
    EXPECT_EQ(a.decrypt(formA), plain);
}

class ClearTextPassesThrough : public testing::TestWithParam<std::string> {};

TEST_P(ClearTextPassesThrough, unchanged)
{
    const PasswordCipher cipher(randomKey(), PasswordProfile::Pbx);
    EXPECT_EQ(cipher.decrypt(GetParam()), GetParam());
}

// The texts fail in different ways: wrong length for Base64, characters outside its alphabet, or
// too few bytes for a block. The 2000 letters decode to 1500 bytes, which is over kMaxCipher
// (1040) and not a multiple of 16.
INSTANTIATE_TEST_SUITE_P(Texts, ClearTextPassesThrough, testing::Values(
    std::string(), std::string("secret"), std::string("password1"), std::string("Zm9vYmFy"),
    std::string("not base64 at all!"), std::string(44, 'A') + "=", std::string(2000, 'A')));

// A text that decodes to whole blocks but whose padding is wrong is not a stored form
// (a clear-text password that happens to look like Base64).
TEST(StoredPasswordForm, badPaddingComesBackUnchanged)
{
    const PasswordKey key = randomKey();
    const PasswordCipher cipher(key, PasswordProfile::Pbx);
    int unchanged = 0;
    for (int i = 0; i < 64; ++i) {
        // One block of arbitrary cipher text deciphers to unpredictable bytes, which now and then
        // end in valid padding by chance. Both outcomes are therefore accepted, and a valid
        // padding removes at least one of the 16 bytes. That all 64 blocks pass by chance is
        // practically impossible, hence the final check.
        const std::string form = Vantrel::base64Encode(std::string(16, static_cast<char>(i * 3 + 1)));
        const std::string out = cipher.decrypt(form);
        if (out == form) {
            ++unchanged;
        } else {
            // Only a well-formed padding may be stripped; the rest stays.
            EXPECT_LE(out.size(), 15u);
        }
    }
    EXPECT_GT(unchanged, 0);
}

TEST(StoredPasswordForm, lastByteLargerThanLengthComesBackUnchanged)
{
    const PasswordKey key = randomKey();
    const PasswordCipher cipher(key, PasswordProfile::Pbx);
    // Encrypt a block whose last byte is 0x40 (64) without padding: 16 bytes of cipher text.
    std::uint8_t block[16];
    // The last byte claims 64 bytes of padding in a text of 16. Subtracting it without a range
    // check would take the length below zero.
    std::memset(block, 0x40, sizeof block);
    Vantrel::Aes aes;
    ASSERT_EQ(aes.setEncryptKey(key.key), Vantrel::AesResult::Ok);
    // A copy, because cryptCbc advances the chaining block it is given.
    Vantrel::Aes::Block chain = key.iv;
    ASSERT_EQ(aes.cryptCbc(Vantrel::AesDirection::Encrypt, 16, chain, block, block), Vantrel::AesResult::Ok);
    const std::string form = Vantrel::base64Encode(std::string(reinterpret_cast<char*>(block), 16));
    EXPECT_EQ(cipher.decrypt(form), form);
}

TEST(GateWayAES, checksLengthsAndPadding)
{
    const PasswordKey key = randomKey();
    const PasswordCipher pbx(key, PasswordProfile::Pbx);
    const std::string cipherText = *Vantrel::base64DecodeStrict(pbx.encrypt("hello world"));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(cipherText.data());
    Vantrel::GateWayAES gw(key);
    std::uint8_t out[64];

    // room carries the capacity in and the plain length out: 64 before this call, 11 after it. The
    // 16 deciphered bytes are the 11 of the password and 5 of padding.
    int room = sizeof out;
    ASSERT_TRUE(gw.decrypt(bytes, 16, out, &room));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(room)), "hello world");

    // Set anew because the call above changed it. The capacity must hold the whole cipher text
    // before padding is removed, so 8 and 0 are both too small for 16 bytes.
    room = 8;
    EXPECT_FALSE(gw.decrypt(bytes, 16, out, &room));
    room = 0;
    EXPECT_FALSE(gw.decrypt(bytes, 16, out, &room));
    room = sizeof out;
    EXPECT_FALSE(gw.decrypt(bytes, 0, out, &room));
    EXPECT_FALSE(gw.decrypt(bytes, 15, out, &room));
    // -16 is divisible by 16, so a remainder check alone would let it through; the sign has to be
    // checked as well.
    EXPECT_FALSE(gw.decrypt(bytes, -16, out, &room));
}

TEST(GatewayProfile, everyLengthUpTo95RoundTrips)
{
    const PasswordCipher cipher(randomKey(), PasswordProfile::Gateway);
    // 95 is the last length that fits: padded to 96 bytes it gives exactly 128 characters, while
    // 96 would be padded to 112 bytes and give 152.
    for (std::size_t n = 1; n <= 95; ++n) {
        const std::string plain = passwordOf(n);
        const std::string stored = cipher.encrypt(plain);
        ASSERT_FALSE(stored.empty()) << n;
        ASSERT_LE(stored.size(), 128u) << n;
        EXPECT_EQ(cipher.decrypt(stored), plain) << n;
    }
}

class GatewayNotStoredForm : public testing::TestWithParam<std::string> {};

// The gateway answers the empty text, never the input, for what it cannot decrypt.
TEST_P(GatewayNotStoredForm, givesTheEmptyText)
{
    const PasswordCipher cipher(randomKey(), PasswordProfile::Gateway);
    EXPECT_EQ(cipher.decrypt(GetParam()), "");
}

// Besides the empty text and foreign characters, these are a group too short to fill a block, a
// whole block followed by a stray character, and 4000 letters that decode to 3000 bytes, far over
// the gateway's limit.
INSTANTIATE_TEST_SUITE_P(Texts, GatewayNotStoredForm, testing::Values(
    std::string(), std::string("not base64!"), std::string("QUJD"), std::string("QUJDREVGR0hJSktMTU5PUA==X"),
    std::string(4000, 'A')));

// Without a key the process-wide operations fail: a stored form is never handed on
// as the password, and nothing is stored under no key.
TEST(ProcessPasswordKey, noKeyIsAnErrorNotThePassword)
{
    // The key is process-wide, so an earlier test could have left one installed; clearing it makes
    // the starting state certain.
    Vantrel::clearPasswordKey();
    EXPECT_FALSE(Vantrel::passwordKeyInstalled());
    // Filled beforehand, here and again below, to show that a failed call empties the output and
    // does not just leave it alone.
    std::string out = "left over";
    EXPECT_EQ(Vantrel::encryptPassword("abc", out), Vantrel::PasswordCipherResult::NoKey);
    EXPECT_EQ(out, "");
    const PasswordKey key = randomKey();
    // Built with OpenSSL directly, since encryptPassword cannot make a form while no key is
    // installed.
    const std::string form = referenceForm(key, "abc");
    out = "left over";
    EXPECT_EQ(Vantrel::decryptPassword(form, out), Vantrel::PasswordCipherResult::NoKey);
    EXPECT_EQ(out, "");
    // No password needs no key.
    EXPECT_EQ(Vantrel::encryptPassword("", out), Vantrel::PasswordCipherResult::Ok);
    EXPECT_EQ(Vantrel::decryptPassword("", out), Vantrel::PasswordCipherResult::Ok);
    EXPECT_EQ(out, "");

    Vantrel::installPasswordKey(key, PasswordProfile::Gateway);
    EXPECT_TRUE(Vantrel::passwordKeyInstalled());
    EXPECT_EQ(Vantrel::encryptPassword("abc", out), Vantrel::PasswordCipherResult::Ok);
    EXPECT_EQ(out, form);
    EXPECT_EQ(Vantrel::decryptPassword(form, out), Vantrel::PasswordCipherResult::Ok);
    EXPECT_EQ(out, "abc");
    // out still holds "abc" from the decryption, so this shows that an empty password overwrites
    // the previous result.
    EXPECT_EQ(Vantrel::encryptPassword("", out), Vantrel::PasswordCipherResult::Ok);
    EXPECT_EQ(out, "");
    // One byte over the gateway's limit. PasswordCipher::encrypt would answer with empty text
    // alone; here the result code tells this case from a password that is empty.
    EXPECT_EQ(Vantrel::encryptPassword(passwordOf(96), out), Vantrel::PasswordCipherResult::NotStorable);
    EXPECT_EQ(out, "");
    Vantrel::clearPasswordKey();
    // The same form was readable a moment ago, so clearing must take effect for the very next
    // call.
    EXPECT_EQ(Vantrel::decryptPassword(form, out), Vantrel::PasswordCipherResult::NoKey);
    EXPECT_EQ(out, "");
}

struct KeyFileCase {
    const char* name;
    int size;  // -1: no file; -2: a directory
    mode_t mode;
    PasswordKeyResult expected;
};

std::ostream& operator<<(std::ostream& os, const KeyFileCase& c)
{
    return os << c.name;
}

class PasswordKeyFile : public testing::TestWithParam<KeyFileCase> {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs without its
    // temporary folder.
    void SetUp() override { ASSERT_FALSE(mTemp.path().empty()); }
    // Must stay declared before mDir: members are initialized in declaration order, and mDir is
    // built from mTemp's path.
    Vantrel::test::TempDir mTemp{"keyfile"};
    fs::path mDir{mTemp.path()};
};

TEST_P(PasswordKeyFile, acceptsOnlyAPrivateFileOfFortyEightBytes)
{
    const KeyFileCase& c = GetParam();
    const fs::path file = mDir / "password.key";
    std::string content;
    // The negative size codes count as 0 here. Byte i holds i + 1, so a byte's value tells its
    // position in the file.
    for (int i = 0; i < std::max(c.size, 0); ++i) {
        content.push_back(static_cast<char>(i + 1));
    }
    if (c.size >= 0) {
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before chmod runs. Setting the mode afterwards keeps the umask out of the result and
        // lets the 0400 file be written first.
        std::ofstream(file, std::ios::binary) << content;
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    } else if (c.size == -2) {
        fs::create_directory(file);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    }

    PasswordKey key;
    EXPECT_EQ(Vantrel::readPasswordKeyFile(file.string(), key), c.expected);
    if (c.expected == PasswordKeyResult::Ok) {
        // Values 1 to 32 must land in the key and 33 to 48 in the chaining value, so swapped or
        // shifted parts would be noticed.
        EXPECT_EQ(key.key[0], 1);
        EXPECT_EQ(key.key[31], 32);
        EXPECT_EQ(key.iv[0], 33);
        EXPECT_EQ(key.iv[15], 48);
        EXPECT_EQ(Vantrel::loadPasswordKey(file.string(), PasswordProfile::Pbx), PasswordKeyResult::Ok);
        EXPECT_TRUE(Vantrel::passwordKeyInstalled());
        // Removes the key that loadPasswordKey installed, so that later tests in this process do
        // not find it.
        Vantrel::clearPasswordKey();
    }
    EXPECT_FALSE(Vantrel::toString(c.expected).empty());
}

// Sizes 47 and 49 surround the required 32 + 16 bytes. The directory has owner-only mode 0700, so
// its refusal rests on the file type. Mode 0602 shows that write access alone for others is
// already too much.
INSTANTIATE_TEST_SUITE_P(Files, PasswordKeyFile, testing::Values(
    KeyFileCase{"private48", 48, 0600, PasswordKeyResult::Ok},
    KeyFileCase{"readOnly48", 48, 0400, PasswordKeyResult::Ok},
    KeyFileCase{"missing", -1, 0, PasswordKeyResult::Missing},
    KeyFileCase{"directory", -2, 0700, PasswordKeyResult::NotRegularFile},
    KeyFileCase{"empty", 0, 0600, PasswordKeyResult::WrongSize},
    KeyFileCase{"short47", 47, 0600, PasswordKeyResult::WrongSize},
    KeyFileCase{"long49", 49, 0600, PasswordKeyResult::WrongSize},
    KeyFileCase{"worldReadable", 48, 0644, PasswordKeyResult::TooOpen},
    KeyFileCase{"groupReadable", 48, 0640, PasswordKeyResult::TooOpen},
    KeyFileCase{"worldWritable", 48, 0602, PasswordKeyResult::TooOpen}));

}  // namespace
