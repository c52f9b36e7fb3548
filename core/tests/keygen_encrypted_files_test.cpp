// Encrypted Keygen licence and machine files ("aes-256-gcm+ed25519"): Keygen's own
// published examples, read with the public key of the account that issued them,
// and files encrypted here and signed with a demo key, for the failures.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/providers/keygen/containers.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "test_support.hpp"

namespace dorv::keygen {
namespace {

using dorv::testing::at;
using dorv::testing::expect_error;
using nlohmann::json;

// Keygen's example account: its Ed25519 public key, as its examples publish it.
constexpr std::string_view example_account_id = "1fddcec8-8dd3-4d8d-9b16-215cac0f9b52";
// These are 64 hex digits, which from_hex turns into the 32 bytes of an Ed25519 public key.
constexpr std::string_view example_public_key_hex = "e8601e48b69383ba520245fd07971e983d06d22c4257cfd82304601479cee788";
// The licence key of the published licence file, and the licence key and machine
// fingerprint of the published machine file.
constexpr std::string_view published_license_key = "E1FBA2-5488D8-8AC81A-53157E-01939A-V3";
// This key is used twice: with the fingerprint for the published machine file, and without one for
// the second published licence file.
constexpr std::string_view published_machine_license_key = "B10760-1B177D-656D1F-C03298-9AF89E-V3";
constexpr std::string_view published_fingerprint = "198e9fe586114844f6a4eaca5069b41a7ed43fb5a2df84892b69826d64573e39";

std::string b64(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::Standard); }

// Each pair of digits becomes one byte, so "ff" gives 255. A single digit left over at the end is
// dropped by the loop condition, and std::stoi throws on a pair that does not start with a hex
// digit.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// One bit of one byte changed.
void flip(std::string& bytes, std::size_t at) { bytes[at] = static_cast<char>(bytes[at] ^ 0x01); }

// The path is built from the source directory, so the tests do not depend on the directory they
// run in. A file that cannot be opened reads as empty text and is reported here by name, before
// the parser's own error adds to the confusion.
std::string published(std::string_view name) {
    std::ifstream in(std::string(DORV_SOURCE_DIR) + "/core/tests/data/keygen/" + std::string(name));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// A registry row for Keygen's example account, as a vendor would compile it.
struct ExampleAccount {
    // Members are initialised in the order they are declared, and `keys` is built from `raw_key`,
    // so this line has to stay above it.
    std::string raw_key = from_hex(example_public_key_hex);
    std::vector<PublicKey> keys{PublicKey{KeyType::Ed25519, raw_key}};

    [[nodiscard]] AccountKeys account_keys() const { return AccountKeys{"Keygen Example", keys, {}, std::nullopt}; }
    // The callback is what the parser uses to check a signature before it decrypts. It holds its
    // own AccountKeys object and does not refer back to this struct. Licence files need no
    // fingerprint, hence the empty default.
    [[nodiscard]] Decryption decryption(std::string_view license_key, std::string_view fingerprint = {}) const {
        return Decryption{license_key, fingerprint, [keys = account_keys()](const CertificateSignature& signature) {
                              return verify_certificate(signature, keys);
                          }};
    }
};

// --- Keygen's published files -------------------------------------------------------------------------------------

TEST(KeygenEncryptedFiles, published_license_file_decrypts_and_reads_as_its_plaintext) {
    const ExampleAccount account;
    // The Decryption is a named variable because the parser takes its address.
    const Decryption decryption = account.decryption(published_license_key);
    auto file = parse_license_file(published("published-license-file.lic"), &decryption);
    ASSERT_TRUE(file) << file.error().debug();

    EXPECT_EQ(file->license.license_id(), "9a750d04-7cd3-4cea-9cb0-d177cf11db98");
    // The key inside the decrypted document is the same one that opened it, which ties the
    // plaintext to the secret.
    EXPECT_EQ(file->license.key(), published_license_key);
    EXPECT_EQ(file->license.account_id(), example_account_id);
    EXPECT_EQ(file->license.product_id(), "3bf34475-dfb4-42d8-a763-a2c89507f16d");
    EXPECT_EQ(file->license.expiry(), at("2025-01-01T00:00:00Z"));
    EXPECT_EQ(file->license.attributes().created, at("2022-08-05T19:27:36.492Z"));
    EXPECT_EQ(file->license.attributes().max_machines, 1);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(file->license.attributes().metadata, (json{{"foo", "bar"}}));
    EXPECT_EQ(file->signature.algorithm, "ed25519");
    // What the flows verify afterwards holds too: the signature covers the encrypted text.
    EXPECT_TRUE(verify_certificate(file->signature, account.account_keys()));
}

TEST(KeygenEncryptedFiles, published_machine_file_decrypts_with_license_key_and_fingerprint) {
    const ExampleAccount account;
    // Key and fingerprint are both needed here. The refusal tests show that the same key fails
    // with another fingerprint or with none.
    const Decryption decryption = account.decryption(published_machine_license_key, published_fingerprint);
    auto file = parse_machine_file(published("published-machine-file.lic"), &decryption);
    ASSERT_TRUE(file) << file.error().debug();

    EXPECT_EQ(file->machine.id, "7bd04666-20c5-48a0-8a76-91501ac91bd8");
    EXPECT_EQ(file->machine.attributes.fingerprint, published_fingerprint);
    EXPECT_EQ(file->meta.issued, at("2022-07-28T14:22:23.435Z"));
    // The file's time window ended in 2022 and the file still parses, so reading does not compare
    // the window with the clock.
    EXPECT_EQ(file->meta.expiry, at("2022-08-28T14:22:23.435Z"));
    EXPECT_EQ(file->license.license_id(), "7bb84d91-919e-4bf6-8b58-bc204c3797a7");
    EXPECT_EQ(file->license.key(), published_machine_license_key);
    EXPECT_EQ(file->license.expiry(), std::nullopt);
    EXPECT_EQ(file->license.attributes().max_machines, 3);
    EXPECT_TRUE(verify_certificate(file->signature, account.account_keys()));
}

// Both published licence files were checked out with their entitlements: the
// C++ example's (published-license-file.lic) and the Python example's
// (published-python-license-file.lic: examples/license.lic of Keygen's
// example-python-cryptographic-license-files repository, licence key
// B10760-1B177D-656D1F-C03298-9AF89E-V3). Their codes read whatever their
// windows say.
TEST(KeygenEncryptedFiles, published_license_files_grant_their_entitlements) {
    const ExampleAccount account;
    // The codes are held in a set, so the order of the entitlements in the file does not matter.
    const struct {
        std::string_view file;
        std::string_view license_key;
        std::set<std::string> codes;
    } cases[] = {
        {"published-license-file.lic",
         published_license_key,
         {"FEATURE_ENTITLEMENT_A", "FEATURE_ENTITLEMENT_B", "FEATURE_ENTITLEMENT_C"}},
        {"published-python-license-file.lic", published_machine_license_key, {"DEMO_ENTITLEMENT"}},
    };
    for (const auto& c : cases) {
        const Decryption decryption = account.decryption(c.license_key);
        auto file = parse_license_file(published(c.file), &decryption);
        ASSERT_TRUE(file) << c.file << ": " << file.error().debug();
        // The date lies far beyond the first licence's expiry at the start of 2025, and the codes
        // are still expected.
        EXPECT_EQ(file->license.entitlements(at("2099-01-01T00:00:00Z")), c.codes) << c.file;
        EXPECT_TRUE(verify_certificate(file->signature, account.account_keys())) << c.file;
    }
}

// One byte changed anywhere in "enc" breaks the signature, which is checked before
// anything is decrypted; a wrong key or fingerprint fails the GCM tag.
TEST(KeygenEncryptedFiles, published_files_refuse_changed_bytes_and_wrong_keys) {
    const ExampleAccount account;
    // The name at the end comes from the AccountKeys of ExampleAccount, so renaming the account
    // there changes this message.
    const std::string refused =
        "Format error: signature does not verify: this license was changed or was not issued by Keygen Example";
    const std::string license_text = published("published-license-file.lic");
    const std::string machine_text = published("published-machine-file.lic");

    // Re-armours the published licence file with one byte of part `part` of "enc" changed.
    auto changed = [&](std::size_t part) {
        // Line breaks after the END marker are cut off first. The length computed for the body
        // below is right only if the text ends exactly with that marker.
        std::string trimmed(license_text.substr(0, license_text.find_last_not_of('\n') + 1));
        const std::string begin = "-----BEGIN LICENSE FILE-----";
        const std::string end = "-----END LICENSE FILE-----";
        // What remains between the two markers is the body, still with its line breaks, which are
        // removed before decoding.
        std::string body = trimmed.substr(begin.size(), trimmed.size() - begin.size() - end.size());
        std::erase(body, '\n');
        json envelope = json::parse(*base64_decode(body, Base64Alphabet::Standard));
        std::string enc = envelope["enc"];
        std::vector<std::string> parts;
        std::stringstream split(enc);
        // "enc" has the form <ciphertext>.<IV>.<tag>, so parts 0, 1 and 2 are those three in that
        // order.
        for (std::string piece; std::getline(split, piece, '.');) parts.push_back(piece);
        std::string bytes = *base64_decode(parts.at(part), Base64Alphabet::Standard);
        // A byte in the middle is changed and the length stays the same: index 6 of a 12-byte IV,
        // index 8 of a 16-byte tag. The part still decodes and has a valid length, so the
        // signature is what fails.
        flip(bytes, bytes.size() / 2);
        parts[part] = b64(bytes);
        // "sig" is left as it was. It covers the old text of "enc", which is why a change to any
        // of the three parts gives the same refusal.
        envelope["enc"] = parts[0] + "." + parts[1] + "." + parts[2];
        return begin + "\n" + b64(envelope.dump()) + "\n" + end + "\n";
    };

    const Decryption right = account.decryption(published_license_key);
    // This key differs from the right one in its last character alone. The file itself is
    // unchanged, so its signature holds and the error comes from decryption.
    const Decryption wrong = account.decryption("E1FBA2-5488D8-8AC81A-53157E-01939A-V4");
    const Decryption machine_right_key_other_machine =
        account.decryption(published_machine_license_key, "another-machine");
    // The licence key is right and the fingerprint is empty, as it would be for a licence file. A
    // machine file must not open that way.
    const Decryption machine_key_as_license_key = account.decryption(published_machine_license_key);
    struct Case {
        const char* name;
        std::string text;
        // The pointers refer to the Decryption variables above, which have to outlive the table.
        const Decryption* decryption;
        bool machine_file;
        std::string display;
    };
    const std::vector<Case> cases = {
        {"ciphertext changed", changed(0), &right, false, refused},
        {"IV changed", changed(1), &right, false, refused},
        {"tag changed", changed(2), &right, false, refused},
        {"wrong licence key", license_text, &wrong, false,
         "Format error: the license key does not decrypt this license file"},
        {"machine file on another machine", machine_text, &machine_right_key_other_machine, true,
         "Format error: the license key and this machine's fingerprint do not decrypt this machine file"},
        {"machine file without the fingerprint", machine_text, &machine_key_as_license_key, true,
         "Format error: the license key and this machine's fingerprint do not decrypt this machine file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two parsers return different types. Taking error() in each branch gives the
        // conditional expression one common type.
        auto error = c.machine_file ? parse_machine_file(c.text, c.decryption).error()
                                    : parse_license_file(c.text, c.decryption).error();
        expect_error(error, ErrorKind::Format, c.display);
    }
}

// --- files encrypted here and signed with a demo key
// ------------------------------------------------------------------

// AES-256-GCM as Keygen encrypts: no associated data, a 12-byte IV, a 16-byte tag.
struct Sealed {
    std::string ciphertext;
    std::string iv;
    std::string tag;
};

// The steps have a fixed order: key and IV first, then the plaintext, then the final call, and the
// tag last. The 12-byte IV is the GCM default in OpenSSL, so its length is not set separately.
Sealed seal(std::string_view plaintext, std::string_view secret) {
    unsigned char key[32];
    // SHA-256 turns a secret of any length into the 32 bytes that AES-256 needs. For a licence
    // file the secret is the licence key by itself.
    EVP_Digest(secret.data(), secret.size(), key, nullptr, EVP_sha256(), nullptr);
    // GCM does not pad, so the ciphertext is as long as the plaintext and the buffer can be sized
    // beforehand. With the IV fixed, the same input gives the same file in each run.
    Sealed sealed{std::string(plaintext.size(), '\0'), std::string("0123456789ab"), std::string(16, '\0')};
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key,
                       reinterpret_cast<const unsigned char*>(sealed.iv.data()));
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(sealed.ciphertext.data()), &length,
                      reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size()));
    // In GCM this call writes no further bytes, so it needs no output buffer. It completes the
    // tag, which cannot be fetched before it.
    EVP_EncryptFinal_ex(ctx.get(), nullptr, &length);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.tag.data());
    return sealed;
}

// A licence file whose "enc" is given, signed by the demo Labs account.
std::string demo_signed_license_file(const std::string& enc) {
    // The signature is made over whatever "enc" is passed in, so a file with damaged parts still
    // has a valid signature and gets as far as the checks behind it.
    const json envelope = {{"enc", enc},
                           {"sig", b64(testing::sign_with_demo_key(testing::keygen_labs_key, "license/" + enc))},
                           {"alg", "aes-256-gcm+ed25519"}};
    return "-----BEGIN LICENSE FILE-----\n" + b64(envelope.dump()) + "\n-----END LICENSE FILE-----\n";
}

// Each part is encoded separately. The dot is not in the Base64 alphabet, so it can separate them
// without doubt.
std::string enc_of(const Sealed& sealed) {
    return b64(sealed.ciphertext) + "." + b64(sealed.iv) + "." + b64(sealed.tag);
}

// This is about the least a licence file can hold here: no "included", no maxMachines, empty
// metadata. Its "key" is the same text that seal uses as the secret.
json demo_document() {
    return {{"data",
             {{"id", "lic-1"},
              {"type", "licenses"},
              {"attributes",
               {{"key", "DEMO-KEY-V3"},
                {"created", "2024-06-01T12:00:00Z"},
                {"expiry", nullptr},
                {"metadata", json::object()},
                {"requireHeartbeat", false}}},
              {"relationships",
               {{"account", {{"data", {{"type", "accounts"}, {"id", "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"}}}}},
                {"product", {{"data", {{"type", "products"}, {"id", "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"}}}}}}}}},
            {"meta", {{"issued", "2024-06-03T10:00:00Z"}, {"expiry", nullptr}}}};
}

TEST(KeygenEncryptedFiles, demo_signed_file_refuses_bad_parts_with_format_errors) {
    // The lookup's result is unwrapped twice without a check, so the test depends on the registry
    // having this demo account.
    const KeygenAccount& labs = **lookup_keygen_account("quellfern-demo");
    const Decryption decryption{"DEMO-KEY-V3", {}, [&labs](const CertificateSignature& signature) {
                                    return verify_sealed_for(signature, labs);
                                }};
    const Sealed good = seal(demo_document().dump(), "DEMO-KEY-V3");
    auto read = parse_license_file(demo_signed_license_file(enc_of(good)), &decryption);
    // The unchanged file has to read first. Otherwise the refusals below could come from a faulty
    // seal and not from the change under test.
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->license.license_id(), "lic-1");

    // Each change works on a copy, so the cases do not affect one another and `good` keeps its
    // three sound parts.
    auto with = [&](auto change) {
        Sealed sealed = good;
        change(sealed);
        return enc_of(sealed);
    };
    const std::string wrong_key = "Format error: the license key does not decrypt this license file";
    struct Case {
        const char* name;
        std::string enc;
        ErrorKind kind;
        std::string display;
    };
    // Part count and lengths get messages of their own, while a wrong byte in a part of the right
    // length shows up in the tag check. An emptied tag leaves "enc" ending in a dot. That still
    // counts as three parts, so the error speaks of a tag of 0 bytes and not of two parts.
    const std::vector<Case> cases = {
        // Signed after the change: only the GCM tag can tell.
        {"ciphertext byte changed", with([](Sealed& s) { flip(s.ciphertext, 3); }), ErrorKind::Format, wrong_key},
        {"IV byte changed", with([](Sealed& s) { flip(s.iv, 0); }), ErrorKind::Format, wrong_key},
        {"tag byte changed", with([](Sealed& s) { flip(s.tag, 15); }), ErrorKind::Format, wrong_key},
        {"IV of 11 bytes", with([](Sealed& s) { s.iv.pop_back(); }), ErrorKind::Format,
         "Format error: the encrypted license file's IV is 11 bytes long, not 12"},
        {"tag of 17 bytes", with([](Sealed& s) { s.tag += 'x'; }), ErrorKind::Format,
         "Format error: the encrypted license file's tag is 17 bytes long, not 16"},
        {"no tag at all", with([](Sealed& s) { s.tag.clear(); }), ErrorKind::Format,
         "Format error: the encrypted license file's tag is 0 bytes long, not 16"},
        {"no ciphertext", with([](Sealed& s) { s.ciphertext.clear(); }), ErrorKind::Format,
         "Format error: the encrypted license file has no ciphertext"},
        {"two parts", b64(good.ciphertext) + "." + b64(good.iv), ErrorKind::Format,
         "Format error: the encrypted license file does not read as <ciphertext>.<IV>.<tag> (2 parts)"},
        {"part not Base64", b64(good.ciphertext) + ".*AAA." + b64(good.tag), ErrorKind::Decode,
         "Failed to decode Base64 data: Invalid symbol 42, offset 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every variant is signed afresh, which takes the signature out of the question for all of
        // these cases.
        auto parsed = parse_license_file(demo_signed_license_file(c.enc), &decryption);
        ASSERT_FALSE(parsed);
        expect_error(parsed.error(), c.kind, c.display);
    }
}

// The signature check comes first: a file another account signed is never decrypted,
// even with the right key.
TEST(KeygenEncryptedFiles, file_of_another_account_is_refused_before_decryption) {
    const KeygenAccount& tools = **lookup_keygen_account("demo-tools");
    // The flag records that the callback ran. The error text alone would not show that the refusal
    // came through it.
    bool checked = false;
    // The file is signed with the Labs key and checked against the account of demo-tools. The
    // licence key is the right one, so decryption would succeed if it were reached.
    const Decryption decryption{"DEMO-KEY-V3", {}, [&](const CertificateSignature& signature) {
                                    checked = true;
                                    return verify_sealed_for(signature, tools);
                                }};
    auto parsed =
        parse_license_file(demo_signed_license_file(enc_of(seal(demo_document().dump(), "DEMO-KEY-V3"))), &decryption);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(checked);
    // The message speaks of the signature and names the account that was checked against. It is
    // not the message about a key that does not decrypt, so the parser stopped before that step.
    expect_error(parsed.error(), ErrorKind::Format,
                 "Format error: signature does not verify: this license was changed or was not issued by Quellfern "
                 "Demo Tools");
}

}  // namespace
}  // namespace dorv::keygen
