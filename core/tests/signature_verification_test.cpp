// Licence signatures: every offline format verifies genuine licences with the
// vendor's registry keys and refuses changed ones, foreign signatures and
// unknown algorithms with an error naming the vendor.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>
#include <vector>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/signature_check.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/providers/licensespring/document.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "dorv/sources/sources.hpp"
#include "dorv/store/store.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using nlohmann::json;
using testing::DemoScheme;
using testing::sign_with_demo_key;

// The account id inside a Keygen document decides which keys it is checked against, so the tests
// pick a vendor by writing one of these ids. Licences naming this account verify with
// keygen_labs_key, and the error texts then name Quellfern Demo Labs.
constexpr const char* labs_account = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11";
// Licences naming this id verify with keygen_legacy_key, while a signed key naming labs_account
// and signed with that same key is refused. The two accounts' keys are therefore not
// interchangeable.
constexpr const char* legacy_account = "7e6d5c4b-3a29-4180-9f8e-7d6c5b4a3921";
// This account signs with RSA-PSS through keygen_tools_rsa_key. It serves the cases in which the
// RSA scheme itself decides the outcome.
constexpr const char* tools_account = "c4d5e6f7-0819-4a2b-8c3d-4e5f60718293";

// Standard base64 is used for the Devolens, Keygen file and LicenseSpring containers. The URL-safe
// form below is used for keys written as prefix/payload.signature, where a slash from the standard
// alphabet could be confused with the one after the prefix.
std::string b64(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::Standard); }
std::string b64url(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::UrlSafe); }

// Builds the complete display text, which the tests compare for equality. Rewording the library's
// message therefore means changing this helper too.
std::string refused(std::string_view vendor) {
    return "Format error: signature does not verify: this license was changed or was not issued by " +
           std::string(vendor);
}

// One byte of the expiry changed in a JSON text, as someone extending a licence would.
std::string extended(std::string text) {
    // Changes the first "2030" in the text to "2039" and leaves the length as it was, so the
    // result still parses and differs from the signed text in a single byte. The text passed in
    // must contain "2030".
    auto at = text.find("2030");
    EXPECT_NE(at, std::string::npos);
    text[at + 3] = '9';
    return text;
}

// The outcome of verifying: empty for success, else the error's display text.
std::string outcome(const Status& status) { return status ? std::string() : status.error().display(); }

// A row of the tables below: a signed key or file, and the outcome of verifying it.
struct SignedCase {
    // Streamed into the checks of each table loop, so a failure tells which row it came from.
    const char* name;
    std::string signed_text;
    std::string expected;  // the outcome: empty when it verifies
};

// ---- the registry's keys ------------------------------------------------------------------------

TEST(RegistryKeys, every_compiled_key_loads_with_openssl) {
    std::vector<PublicKey> keys;
    // Copies every group of keys into one list, so that the loop below applies the same checks to
    // keys of all vendors.
    auto add = [&](std::span<const PublicKey> more) { keys.insert(keys.end(), more.begin(), more.end()); };
    for (const auto& row : keygen_accounts()) {
        // Each Keygen row must have at least one entry in public_keys. No such check is made for
        // rsa_public_keys, because an account may have none; license_and_machine_files relies on
        // one like that.
        EXPECT_FALSE(row.public_keys.empty()) << row.name;
        add(row.public_keys);
        add(row.rsa_public_keys);
        if (row.predecessor) add(row.predecessor->public_keys);
    }
    for (const auto& row : quellfern_accounts()) add(row.public_keys);
    for (const auto& row : devolens_accounts()) add(row.public_keys);
    add(licensespring_public_keys());
    // Without a lower bound the loop below would pass without checking anything if the registry
    // lists came out empty.
    ASSERT_GE(keys.size(), 8u);
    for (const auto& key : keys) {
        // d2i_PUBKEY advances the pointer it is given past the bytes it has read, so it gets this
        // local copy and the key's own data pointer is left alone.
        const auto* bytes = reinterpret_cast<const unsigned char*>(key.bytes.data());
        // The two key types are stored differently. An Ed25519 key is its bare public key bytes,
        // while any other key is expected as a DER SubjectPublicKeyInfo structure, which is what
        // d2i_PUBKEY decodes.
        EVP_PKEY* loaded = key.type == KeyType::Ed25519
                               ? EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes, key.bytes.size())
                               : d2i_PUBKEY(nullptr, &bytes, static_cast<long>(key.bytes.size()));
        // A fatal assertion, because the size query below needs a loaded key.
        ASSERT_NE(loaded, nullptr);
        if (key.type == KeyType::Rsa) {
            EXPECT_GE(EVP_PKEY_get_bits(loaded), 2048);
        }
        // Both loading functions return a new key object that the caller owns, so each pass of the
        // loop releases its own.
        EVP_PKEY_free(loaded);
    }
}

// ---- Quellfern keys -----------------------------------------------------------------------------

std::string quellfern_payload() {
    // The ids matter beyond this function: the store test configures product "prod" and stores,
    // replaces and uninstalls the licence under "lic-1". The expiry has to keep the year 2030,
    // which extended() looks for.
    return R"({"account":{"id":"2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4"},"product":{"id":"prod"},)"
           R"("license":{"id":"lic-1","created":"2024-06-01T12:00:00Z","expiry":"2030-01-01T00:00:00Z"}})";
}

// Builds "quellfernv1/<payload>.<signature>" with both parts in URL-safe base64. Leaving
// signed_payload empty gives a consistent key. Passing the original payload there while payload
// holds a changed one gives a key whose signature belongs to the original, as if it had been
// edited after signing.
std::string quellfern_key(const std::string& payload, std::string_view key = testing::quellfern_key,
                          std::string_view signed_payload = {}) {
    const std::string signed_part = "quellfernv1/" + b64url(payload);
    // The signature is made over the encoded text with its prefix, not over the JSON. That is why
    // exchanging the prefix alone is enough to invalidate a key further down.
    const std::string covered =
        signed_payload.empty() ? signed_part : "quellfernv1/" + b64url(std::string(signed_payload));
    return signed_part + "." + b64url(sign_with_demo_key(key, covered));
}

TEST(QuellfernSignature, genuine_keys_verify_and_tampered_ones_are_refused) {
    const std::string vendor = "Quellfern Demo Labs";
    const std::string genuine = quellfern_payload();
    // A signature by either the current or the retired key must be accepted, so the check has to
    // try the whole key list and not stop at its first entry. The last two rows separate the two
    // reasons for refusal: changed content under the right key, and unchanged content under a
    // wrong key.
    const SignedCase cases[] = {
        {"signed with the current key", quellfern_key(genuine), ""},
        {"signed with the retired key of the list", quellfern_key(genuine, testing::quellfern_retired_key), ""},
        {"expiry changed after signing", quellfern_key(extended(genuine), testing::quellfern_key, genuine),
         refused(vendor)},
        {"signed by another vendor's key", quellfern_key(genuine, testing::keygen_labs_key), refused(vendor)},
    };
    for (const auto& c : cases) {
        // parse() includes the signature check, so a refusal arrives as its error. The read()
        // calls below leave that step out, and verify() then performs it separately.
        auto parsed = quellfern::QuellfernLicense::parse(c.signed_text);
        EXPECT_EQ(parsed ? std::string() : parsed.error().display(), c.expected) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(parsed.error().kind(), ErrorKind::Format) << c.name;
        }
    }
    // The signature covers the prefix as written: moving a key to the other prefix breaks it.
    std::string moved = quellfern_key(genuine);
    // Replaces the first 12 characters, "quellfernv1/", with "veskv1/" and keeps payload and
    // signature. The result must still be readable, since value() is called on it below, so the
    // refusal comes from the signature and not from an unknown prefix.
    moved.replace(0, std::string_view("quellfernv1/").size(), "veskv1/");
    EXPECT_EQ(outcome(quellfern::QuellfernLicense::read(moved).value().verify()), refused(vendor));
    // Reading alone never looks at the signature, so a refused key can still be recognised.
    EXPECT_TRUE(quellfern::QuellfernLicense::read(quellfern_key(genuine, testing::keygen_labs_key)));
}

// A key changed in the store: no licence for installed(), a licence without data
// (and with its reason) for status() and the candidates, still removable, and
// replaced by installing the genuine key.
TEST(StoredSignatures, a_stored_key_that_does_not_verify_is_no_license_but_can_be_found) {
    // Declared first and therefore destroyed last, after the provider and the candidates that are
    // created later in this test.
    testing::TemporaryHome home;
    const auto config = LicenseConfig::quellfern("quellfern-demo", "prod");
    const std::string genuine = quellfern_key(quellfern_payload());
    const std::string tampered =
        quellfern_key(extended(quellfern_payload()), testing::quellfern_key, quellfern_payload());
    // Writes straight to the store instead of going through the provider's install(), so a key
    // that does not verify ends up on disk. The returned path is used below to check the reported
    // source, the replacement and the removal.
    auto path = store_write(quellfern_keys, "prod", "lic-1", tampered).value();

    // The refused key leads to an empty list, not to an error: value() requires that the call as a
    // whole succeeded.
    EXPECT_TRUE(installed(config).value().empty());
    auto statuses = status(config, {}).value();
    ASSERT_EQ(statuses.size(), 1u);
    // The entry is listed without data, but it still carries the path of its file and the full
    // refusal text. A user can thus find out which file is at fault and why.
    EXPECT_FALSE(statuses[0].data);
    EXPECT_EQ(statuses[0].source.value, path.string());
    ASSERT_TRUE(statuses[0].problem);
    EXPECT_EQ(statuses[0].problem->display(), refused("Quellfern Demo Labs"));
    // Limits the candidates to the installed store, so the one returned by next() can come from
    // nowhere but the tampered file.
    auto candidates = make_candidates(config, {}, {KeySource::installed_store()}).value();
    auto candidate = candidates.next();
    ASSERT_TRUE(candidate);
    EXPECT_FALSE(candidate->data);
    EXPECT_TRUE(candidate->problem);

    auto provider = make_provider(config, {}).value();
    auto reinstalled = provider->install(genuine);
    ASSERT_TRUE(reinstalled) << reinstalled.error().display();
    // The genuine key carries the same licence id, so installing it overwrites the tampered file
    // instead of adding a second one. The content must equal the key byte for byte, with nothing
    // appended.
    EXPECT_EQ(read_text_file(path).value(), genuine);
    EXPECT_EQ(installed(config).value().size(), 1u);

    // Puts the tampered key back over the genuine one, so that uninstall() is exercised on a
    // refused key. It has to find the file by licence id although the signature does not hold.
    ASSERT_TRUE(store_write(quellfern_keys, "prod", "lic-1", tampered));
    EXPECT_TRUE(provider->uninstall("lic-1", false));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- Devolens activation files ------------------------------------------------------------------

std::string devolens_document() {
    // Expires is a number, so the only "2030" here is in Notes, and extended() turns "until 2030"
    // into "until 2039". The test thus shows that the signature covers the entire document,
    // including a free text field. ProductId 31415 is also what the concurrency test looks the
    // account up by.
    return R"({"ProductId":31415,"Created":1717243200,"Expires":1893456000,"Block":false,"GlobalId":77,)"
           R"("SignDate":1717243200,"Notes":"until 2030"})";
}

// Builds the JSON of an activation file. Unlike a Quellfern key, the signature covers the
// document's raw bytes and not their base64 form; both are encoded only when they are put into the
// file. A non-empty signed_document makes the signature belong to that other text.
std::string activation_file(const std::string& document, std::string_view key = testing::devolens_key,
                            std::string_view signed_document = {}) {
    const std::string covered = signed_document.empty() ? document : std::string(signed_document);
    return json{{"licenseKey", b64(document)},
                {"signature", b64(sign_with_demo_key(key, covered, DemoScheme::RsaPkcs1Sha256))}}
        .dump();
}

TEST(DevolensSignature, genuine_files_verify_and_tampered_ones_are_refused) {
    const std::string vendor = "Quellfern Demo Labs";
    const std::string genuine = devolens_document();
    // The last row holds a well-formed Ed25519 signature of 64 bytes, whereas an RSA signature is
    // as long as its modulus, 256 bytes for 2048 bits. A wrong length must end in the ordinary
    // refusal, not in an error of its own.
    const SignedCase cases[] = {
        {"genuine", activation_file(genuine), ""},
        {"note changed after signing", activation_file(extended(genuine), testing::devolens_key, genuine),
         refused(vendor)},
        {"signed with another RSA key", activation_file(genuine, testing::licensespring_key), refused(vendor)},
        {"Ed25519 signature bytes",
         json{{"licenseKey", b64(genuine)}, {"signature", b64(sign_with_demo_key(testing::quellfern_key, genuine))}}
             .dump(),
         refused(vendor)},
    };
    for (const auto& c : cases) {
        auto parsed = devolens::DevolensActivation::parse(c.signed_text);
        EXPECT_EQ(parsed ? std::string() : parsed.error().display(), c.expected) << c.name;
    }
}

// The registry keeps its RSA keys decoded after the first check; checks from
// many threads at once, the first ones included, all get the right answer, and
// a key made outside the registry (no slot) is decoded on the spot.
TEST(DevolensSignature, registry_keys_decoded_once_serve_concurrent_checks) {
    const std::string document = devolens_document();
    // Both signatures cover the same document in the same scheme and differ only in the signing
    // key. The two calls in each round thus expect opposite answers, and an answer mixed up
    // between threads would be counted.
    const std::string genuine = sign_with_demo_key(testing::devolens_key, document, DemoScheme::RsaPkcs1Sha256);
    const std::string foreign = sign_with_demo_key(testing::licensespring_key, document, DemoScheme::RsaPkcs1Sha256);
    auto account = lookup_devolens_account(31415);
    ASSERT_TRUE(account);
    const auto keys = (*account)->public_keys;
    // Registry keys carry a slot for the decoded form. Requiring it here makes sure the threads
    // below exercise the shared slot and not the path for keys without one.
    ASSERT_NE(keys.front().decoded, nullptr);

    // The threads only count wrong answers, and the single assertion follows after they have
    // finished. With 8 threads, 10 rounds and 2 calls per round, 160 checks have to come out
    // right.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        // No registry key is checked earlier in this test, so when it runs on its own the threads
        // meet at the very first decoding. The lambda captures by reference, which requires keys,
        // document and both signatures to outlive the threads.
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (signature_verifies(SignatureScheme::RsaPkcs1Sha256, keys, document, genuine) != true) ++wrong;
                if (signature_verifies(SignatureScheme::RsaPkcs1Sha256, keys, document, foreign) != false) ++wrong;
            }
        });
    }
    // All threads must be joined before the counter is read and before the locals they refer to go
    // out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);

    // Takes the same key bytes but leaves the slot at its default. Any difference in the results
    // below would therefore come from the decoding path and not from the key.
    const PublicKey without_slot{KeyType::Rsa, keys.front().bytes};
    EXPECT_EQ(signature_verifies(SignatureScheme::RsaPkcs1Sha256, {&without_slot, 1}, document, genuine), true);
    EXPECT_EQ(signature_verifies(SignatureScheme::RsaPkcs1Sha256, {&without_slot, 1}, document, foreign), false);
}

// Ed25519 signatures and keys of the wrong length are refused, never read past.
TEST(QuellfernSignature, signatures_and_keys_of_the_wrong_length_are_refused) {
    // signature_verifies() works on plain bytes and does not parse them, so this message need not
    // be a complete key.
    const std::string message = "quellfernv1/payload";
    const std::string signature = sign_with_demo_key(testing::quellfern_key, message);
    auto account = lookup_quellfern_account("quellfern-demo");
    ASSERT_TRUE(account);
    const auto keys = (*account)->public_keys;
    // The control case: with the correct lengths the signature holds, so the refusals below are
    // due to length alone.
    EXPECT_EQ(signature_verifies(SignatureScheme::Ed25519, keys, message, signature), true);
    // An Ed25519 signature has exactly 64 bytes. This and the next two lines try 63, 65 and 0.
    EXPECT_EQ(signature_verifies(SignatureScheme::Ed25519, keys, message, signature.substr(0, 63)), false);
    EXPECT_EQ(signature_verifies(SignatureScheme::Ed25519, keys, message, signature + "x"), false);
    EXPECT_EQ(signature_verifies(SignatureScheme::Ed25519, keys, message, ""), false);
    // An Ed25519 public key has 32 bytes, so this one is a byte short while the signature itself
    // stays valid.
    const PublicKey short_key{KeyType::Ed25519, keys.front().bytes.substr(0, 31)};
    EXPECT_EQ(signature_verifies(SignatureScheme::Ed25519, {&short_key, 1}, message, signature), false);
}

// ---- Keygen licence files, machine files and signed keys ----------------------------------------

json keygen_license(const std::string& account) {
    // The account id under relationships selects the keys and the vendor name used in
    // verification; the tests vary nothing else here. The attributes contain "2030" once, in the
    // expiry, so that is what extended() changes.
    return {
        {"id", "kg-lic-1"},
        {"type", "licenses"},
        {"attributes",
         {{"key", "KEY-1"},
          {"created", "2024-06-01T12:00:00Z"},
          {"expiry", "2030-01-01T00:00:00Z"},
          {"metadata", json::object()},
          {"requireHeartbeat", false}}},
        {"relationships", {{"account", {{"data", {{"id", account}}}}}, {"product", {{"data", {{"id", "prod-1"}}}}}}}};
}

// A machine file names its licence twice: by id in its relationships and as the full resource
// under "included". Both use "kg-lic-1" and the same account, so they have to be changed together.
json machine_document(const std::string& account) {
    return {{"data",
             {{"id", "m-1"},
              {"type", "machines"},
              {"attributes", {{"fingerprint", "fp"}, {"requireHeartbeat", false}, {"heartbeatStatus", "NOT_STARTED"}}},
              {"relationships",
               {{"account", {{"data", {{"id", account}}}}}, {"license", {{"data", {{"id", "kg-lic-1"}}}}}}}}},
            {"included", {keygen_license(account)}},
            {"meta", {{"issued", "2024-06-01T12:00:00Z"}, {"expiry", "2030-01-01T00:00:00Z"}}}};
}

// The defaults describe a genuine licence file of labs_account, and a test overrides only what its
// case is about. Designated initializers must follow the declaration order, so reordering these
// members breaks the callers.
struct CertificateSpec {
    std::string label = "LICENSE FILE";
    std::string prefix = "license";  // what the signature covers: "<prefix>/<enc>"
    // This is just the name written into the envelope, while key and scheme below decide how the
    // signature is really made. Keeping them apart allows a file that claims "ed448" and carries
    // an Ed25519 signature.
    std::string algorithm = "ed25519";
    std::string_view key = testing::keygen_labs_key;
    DemoScheme scheme = DemoScheme::Ed25519;
};

// Encodes in two layers: the document becomes "enc", and the JSON envelope holding enc, sig and
// alg is encoded again between the BEGIN and END lines. The label in those lines is not part of
// the signed text; the prefix is what ties a signature to one kind of file.
std::string certificate(const std::string& document, const CertificateSpec& spec,
                        std::string_view signed_document = {}) {
    const std::string enc = b64(document);
    // The signed text is the prefix, a slash and the base64 text of the document, for example
    // "license/" followed by enc. With signed_document given, the envelope carries one document
    // while the signature covers the other.
    const std::string covered_enc = signed_document.empty() ? enc : b64(std::string(signed_document));
    const std::string signature = sign_with_demo_key(spec.key, spec.prefix + "/" + covered_enc, spec.scheme);
    const json envelope = {{"enc", enc}, {"sig", b64(signature)}, {"alg", "base64+" + spec.algorithm}};
    return "-----BEGIN " + spec.label + "-----\n" + b64(envelope.dump()) + "\n-----END " + spec.label + "-----\n";
}

TEST(KeygenSignature, license_and_machine_files) {
    const std::string labs = json{{"data", keygen_license(labs_account)}}.dump();
    const std::string tools = json{{"data", keygen_license(tools_account)}}.dump();
    const std::string legacy = json{{"data", keygen_license(legacy_account)}}.dump();
    // This and the next specification use the same RSA key and differ only in padding scheme and
    // algorithm name, so the account's pinned scheme is what separates success from failure.
    const CertificateSpec pss{
        .algorithm = "rsa-pss-sha256", .key = testing::keygen_tools_rsa_key, .scheme = DemoScheme::RsaPssSha256};
    const CertificateSpec pkcs1{
        .algorithm = "rsa-sha256", .key = testing::keygen_tools_rsa_key, .scheme = DemoScheme::RsaPkcs1Sha256};
    // The PKCS#1 v1.5 file is correctly signed with the account's own key. It must be rejected
    // because of its scheme, and the message has to say so instead of claiming that the licence
    // was changed.
    const std::string pinned_to_pss =
        "Format error: signature algorithm rsa-sha256 is not the RSA_2048_PKCS1_PSS_SIGN_V2 scheme Quellfern Demo "
        "Tools signs with";
    // Three kinds of error are kept apart: a signature that does not hold, a supported algorithm
    // for which the account has no key, and an algorithm that is not supported at all. The vendor
    // named is the one the document claims, so a tools licence signed with the labs key is refused
    // in the name of Quellfern Demo Tools.
    const SignedCase cases[] = {
        {"Ed25519, genuine", certificate(labs, {}), ""},
        {"the predecessor account's own key", certificate(legacy, {.key = testing::keygen_legacy_key}), ""},
        {"RSA-PSS with the account's RSA key", certificate(tools, pss), ""},
        // The account's row pins its policies' RSA scheme.
        {"RSA PKCS#1 v1.5 for an account that signs with PSS", certificate(tools, pkcs1), pinned_to_pss},
        {"expiry changed after signing", certificate(extended(labs), {}, labs), refused("Quellfern Demo Labs")},
        {"signed with another account's key", certificate(labs, {.key = testing::keygen_tools_key}),
         refused("Quellfern Demo Labs")},
        {"naming an account whose key did not sign it", certificate(tools, {}), refused("Quellfern Demo Tools")},
        {"RSA for an account without RSA keys",
         certificate(
             labs,
             {.algorithm = "rsa-sha256", .key = testing::keygen_tools_rsa_key, .scheme = DemoScheme::RsaPkcs1Sha256}),
         "Format error: no public key of Quellfern Demo Labs for rsa-sha256 signatures is known: this license "
         "cannot be checked"},
        {"an algorithm the library does not support", certificate(labs, {.algorithm = "ed448"}),
         "Format error: unsupported signature algorithm ed448 in a license of Quellfern Demo Labs"},
    };
    for (const auto& c : cases) {
        // Parsing does not check the signature, so even the rows that must be refused have to
        // parse. Whoever calls parse_license_file() still needs verify_license_file() before
        // relying on the content.
        auto file = keygen::parse_license_file(c.signed_text);
        ASSERT_TRUE(file) << c.name << ": " << file.error().display();
        EXPECT_EQ(outcome(keygen::verify_license_file(*file)), c.expected) << c.name;
    }

    const std::string machine = machine_document(labs_account).dump();
    // Label and prefix are both switched here, because a machine file's signature covers
    // "machine/<enc>". The wrong_prefix case below changes the label alone.
    auto genuine = keygen::parse_machine_file(certificate(machine, {.label = "MACHINE FILE", .prefix = "machine"}));
    ASSERT_TRUE(genuine);
    EXPECT_EQ(outcome(keygen::verify_machine_file(*genuine)), "");
    const std::string tools_machine = machine_document(tools_account).dump();
    // Machine files follow the same pinned RSA scheme as licence files: PSS verifies, and PKCS#1
    // v1.5 gives the same message as above.
    for (const auto& [spec, expected] : {std::pair{pss, std::string()}, std::pair{pkcs1, pinned_to_pss}}) {
        // The specification is copied because the loop variable is const, and the label and prefix
        // must become those of a machine file.
        CertificateSpec machine_spec = spec;
        machine_spec.label = "MACHINE FILE";
        machine_spec.prefix = "machine";
        auto rsa_machine = keygen::parse_machine_file(certificate(tools_machine, machine_spec));
        ASSERT_TRUE(rsa_machine);
        EXPECT_EQ(outcome(keygen::verify_machine_file(*rsa_machine)), expected) << spec.algorithm;
    }
    // A machine file signed as if it were a licence file does not verify.
    auto wrong_prefix = keygen::parse_machine_file(certificate(machine, {.label = "MACHINE FILE"}));
    ASSERT_TRUE(wrong_prefix);
    EXPECT_EQ(outcome(keygen::verify_machine_file(*wrong_prefix)), refused("Quellfern Demo Labs"));

    // The entitlements a check-out includes are covered by its signature like the rest.
    json granted = {{"data", keygen_license(labs_account)},
                    {"included", {{{"type", "entitlements"}, {"id", "e-1"}, {"attributes", {{"code", "BASIC"}}}}}}};
    // The text has to be saved before the next line changes the code from BASIC to PRO, since it
    // is what the signature will cover.
    const std::string signed_granted = granted.dump();
    granted["included"][0]["attributes"]["code"] = "PRO";
    auto tampered = keygen::parse_license_file(certificate(granted.dump(), {}, signed_granted));
    ASSERT_TRUE(tampered);
    // The parsed file does report PRO, the changed entitlement. Only the verification in the next
    // check shows that it must not be granted.
    EXPECT_EQ(tampered->license.entitlements(Instant{}), (std::set<std::string>{"PRO"}));
    EXPECT_EQ(outcome(keygen::verify_license_file(*tampered)), refused("Quellfern Demo Labs"));

    // An account known to no row: nothing can vouch for it.
    const std::string stranger = json{{"data", keygen_license("0b0b0b0b-0000-4000-8000-000000000000")}}.dump();
    // The file is signed with the labs key by default, but the account id in the document matches
    // no registry row. With no vendor name available, the message shows the id itself.
    auto unknown = keygen::parse_license_file(certificate(stranger, {}));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(outcome(keygen::verify_license_file(*unknown)),
              "Format error: no public key of 0b0b0b0b-0000-4000-8000-000000000000 for ed25519 signatures is known: "
              "this license cannot be checked");
}

// Builds "key/<dataset>.<signature>" in URL-safe base64, with the signature covering the text
// before the dot, prefix included. Unlike a licence file, the key has no field naming its
// algorithm.
std::string keygen_signed_key(const std::string& dataset, std::string_view key, DemoScheme scheme,
                              std::string_view signed_dataset = {}) {
    const std::string signed_part = "key/" + b64url(dataset);
    const std::string covered = signed_dataset.empty() ? signed_part : "key/" + b64url(std::string(signed_dataset));
    return signed_part + "." + b64url(sign_with_demo_key(key, covered, scheme));
}

TEST(KeygenSignature, signed_keys) {
    auto dataset = [](const std::string& account) {
        return json{
            {"account", {{"id", account}}},
            {"product", {{"id", "prod-1"}}},
            {"license", {{"id", "sk-1"}, {"created", "2024-06-01T12:00:00Z"}, {"expiry", "2030-01-01T00:00:00Z"}}}}
            .dump();
    };
    const std::string labs = dataset(labs_account);
    const std::string tools = dataset(tools_account);
    // A signed key does not state its algorithm, so RSA in the wrong scheme ends here in the plain
    // refusal, whereas a licence file gets the message about the pinned scheme.
    const SignedCase cases[] = {
        {"Ed25519", keygen_signed_key(labs, testing::keygen_labs_key, DemoScheme::Ed25519), ""},
        {"the account's RSA scheme (PSS)",
         keygen_signed_key(tools, testing::keygen_tools_rsa_key, DemoScheme::RsaPssSha256), ""},
        {"RSA in a scheme the account does not use",
         keygen_signed_key(tools, testing::keygen_tools_rsa_key, DemoScheme::RsaPkcs1Sha256),
         refused("Quellfern Demo Tools")},
        {"expiry changed after signing",
         keygen_signed_key(extended(labs), testing::keygen_labs_key, DemoScheme::Ed25519, labs),
         refused("Quellfern Demo Labs")},
        {"another account's key", keygen_signed_key(labs, testing::keygen_legacy_key, DemoScheme::Ed25519),
         refused("Quellfern Demo Labs")},
    };
    for (const auto& c : cases) {
        // As with files, parsing succeeds for refused keys too, and verify_signed_key() decides.
        auto key = keygen::parse_signed_key(c.signed_text);
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(outcome(keygen::verify_signed_key(*key)), c.expected) << c.name;
    }
}

// Keygen's own published example of an ED25519_SIGN key and the account's
// verify key, so one case is signed by the vendor and not by us.
TEST(KeygenSignature, keygen_published_example_key_verifies_with_its_published_key) {
    const std::string published =
        "key/eyJhY2NvdW50Ijp7ImlkIjoiMWZkZGNlYzgtOGRkMy00ZDhkLTliMTYtMjE1Y2FjMGY5YjUyIn0sInByb2R1Y3QiOnsiaWQiOiIxZjA4"
        "NmVjOS1hOTQzLTQ2ZWEtOWRhNC1lNjJjMjE4MGMyZjQifSwicG9saWN5Ijp7ImlkIjoiMjlkOWQ4ZDMtYmYxZC00NGQxLWExYjktODIwNDQw"
        "ZDQyMmZmIiwiZHVyYXRpb24iOm51bGx9LCJ1c2VyIjpudWxsLCJsaWNlbnNlIjp7ImlkIjoiZjNkNjU3ZGUtMmI1MC00YWRmLTg2N2ItZWYw"
        "M2RjODZhM2ZlIiwiY3JlYXRlZCI6IjIwMjEtMTAtMTRUMTU6MjA6MzIuNjcwWiIsImV4cGlyeSI6IjIwMjEtMTAtMTVUMDA6MDA6MDAuMDAw"
        "WiJ9fQ==.Z_fDBaVqmBxHWkzi_TCPWGOrE0rItN_xEFdc8TtR0ahB-Gx84S6r4pXPuTxeIREtLCVJt3lcFy_WuCNeCOFRAA==";
    const std::string verify_key_hex = "e8601e48b69383ba520245fd07971e983d06d22c4257cfd82304601479cee788";
    std::string verify_key;
    // Turns each pair of hex digits into one byte, so "e8" becomes 232, and the 64 digits give the
    // 32 bytes of an Ed25519 public key.
    for (std::size_t i = 0; i < verify_key_hex.size(); i += 2) {
        verify_key += static_cast<char>(std::stoi(verify_key_hex.substr(i, 2), nullptr, 16));
    }
    const PublicKey keys[] = {{KeyType::Ed25519, verify_key}};
    // This account is not looked up in the registry. Its keys are built by hand and passed as the
    // second argument of verify_signed_key(), which then uses them and this name in its error
    // text.
    const keygen::AccountKeys account{"Keygen's example account", keys, {}, std::nullopt};

    auto key = keygen::parse_signed_key(published);
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_EQ(key->data.license().id, "f3d657de-2b50-4adf-867b-ef03dc86a3fe");
    EXPECT_EQ(outcome(keygen::verify_signed_key(*key, account)), "");

    // The same key with its expiry moved from 2021 to 2029, the signature kept.
    const auto dot = published.find('.');
    // Skips the four characters of "key/" and decodes what stands before the dot, which yields the
    // dataset's JSON text.
    std::string dataset = base64_decode(published.substr(4, dot - 4), Base64Alphabet::UrlSafe).value();
    // Searching for the whole date finds the expiry, and just its four year digits are replaced:
    // 2021-10-15 becomes 2029-10-15.
    dataset.replace(dataset.find("2021-10-15"), 4, "2029");
    // The remainder is taken from the dot onwards, so the separator and the published signature
    // are carried over unchanged.
    auto tampered = keygen::parse_signed_key("key/" + b64url(dataset) + published.substr(dot));
    ASSERT_TRUE(tampered);
    EXPECT_EQ(outcome(keygen::verify_signed_key(*tampered, account)), refused("Keygen's example account"));
    // And not by our demo account's key.
    EXPECT_EQ(outcome(keygen::verify_signed_key(*key, keygen::account_keys(labs_account))),
              refused("Quellfern Demo Labs"));
}

// ---- LicenseSpring refresh files ---------------------------------------------------------------

// The expected texts are what Python's json.dumps(doc, separators=(",", ":"),
// ensure_ascii=False) writes for each document without its signature member.
TEST(LicenseSpringSignature, signed_text_is_the_compact_python_form_in_original_order) {
    struct Case {
        std::string document;
        std::string signed_text;
    };
    const Case cases[] = {
        {R"({"b": 1, "license_signature_v2": "c2ln", "a": "x"})", R"({"b":1,"a":"x"})"},
        {R"({ "name" : "Zo\u00eb \u00e9\u4e2d\ud83d\ude00", "esc": "q\"b\\s\/n\n\t\u0001\u007f", )"
         R"("license_signature_v2":"c2ln"})",
         "{\"name\":\"Zo\xC3\xAB \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\",\"esc\":\"q\\\"b\\\\s/n\\n\\t\\u0001\x7F\"}"},
        {R"({"n": [1.0, 1e5, 1.5E-7, 0.0001, 12345678901234567890, -0, 1e16, 123456789012345678.0, 2.5e-5, -1.25],)"
         R"( "license_signature_v2": "c2ln", "o": {"z": true, "a": null, "m": false}})",
         R"({"n":[1.0,100000.0,1.5e-07,0.0001,12345678901234567890,0,1e+16,1.2345678901234568e+17,2.5e-05,-1.25],)"
         R"("o":{"z":true,"a":null,"m":false}})"},
        {R"({"license_signature_v2": "c2ln"})", "{}"},
        // Numbers too small for a double read as (signed) zero, however they are written.
        {"{\"u\": 0." + std::string(330, '0') + "1, \"v\": 0." + std::string(330, '0') + "1e+5, \"w\": -0." +
             std::string(330, '0') + "1, \"d\": 1e-320, \"license_signature_v2\": \"c2ln\"}",
         R"({"u":0.0,"v":0.0,"w":-0.0,"d":1e-320})"},
        // Member names are compared decoded.
        {R"({"a": 1, "license\u005fsignature_v2": "c2ln", "\u0062": 2})", R"({"a":1,"b":2})"},
    };
    for (const auto& c : cases) {
        auto split = licensespring::split_signed_document(c.document);
        ASSERT_TRUE(split) << c.document;
        EXPECT_EQ(split->signed_text, c.signed_text);
        // The signature comes back as the base64 text found in the document, not decoded.
        EXPECT_EQ(split->signature, "c2ln");
    }
    // In order: no signature member, one that is not a string, a document that is not an object,
    // two signature members, so that it is unclear which one counts, and a lone low surrogate,
    // which has no valid UTF-8 form.
    for (std::string_view unusable : {R"({"a": 1})", R"({"license_signature_v2": 5})", R"(["license_signature_v2"])",
                                      R"({"license_signature_v2": "c2ln", "license_signature_v2": "c2ln"})",
                                      R"({"s": "\udc00", "license_signature_v2": "c2ln"})"}) {
        EXPECT_FALSE(licensespring::split_signed_document(unusable)) << unusable;
    }
}

TEST(LicenseSpringSignature, refresh_files_verify_with_the_service_key) {
    // Already written in the compact form the signature covers, without spaces and with members in
    // their final order, so the helper below can sign this very text.
    const std::string unsigned_text =
        R"({"id":1001,"license_key":"ABCD-EFGH-IJKL-MNOP","is_expired":false,"license_active":true,)"
        R"("license_enabled":true,"product_details":{"product_name":"Demo Studio","short_code":"demo-studio"},)"
        R"("validity_period":"2030-01-01T00:00:00+00:00","hardware_id":null,"date":null})";
    // The signature is made over unsigned_text whatever text is passed in, so passing a changed
    // text produces a file edited after signing.
    auto refresh_file = [&](std::string_view text, std::string_view key) {
        std::string signature = sign_with_demo_key(key, unsigned_text, DemoScheme::RsaPkcs1Sha256);
        std::string document(text);
        // Inserts the signature as the last member, just before the closing brace: {"a":1} becomes
        // {"a":1,"license_signature_v2":"..."}. The leading comma requires that the object already
        // has a member.
        document.insert(document.size() - 1, R"(,"license_signature_v2":")" + b64(signature) + "\"");
        return b64(document);
    };
    auto check = [](const std::string& base64_text) {
        auto document = licensespring::read_refresh_file(base64_text);
        EXPECT_TRUE(document);
        // Verification takes the file's own base64 text along with the parsed document. "unread"
        // equals neither success nor a refusal, so an unreadable file cannot pass as either.
        return document ? outcome(licensespring::verify_refresh_file(base64_text, *document)) : std::string("unread");
    };
    EXPECT_EQ(check(refresh_file(unsigned_text, testing::licensespring_key)), "");
    EXPECT_EQ(check(refresh_file(extended(unsigned_text), testing::licensespring_key)), refused("Quellfern Demo Labs"));
    EXPECT_EQ(check(refresh_file(unsigned_text, testing::devolens_key)), refused("Quellfern Demo Labs"));
}

// The service signs its own compact text of the document; a file that spells the
// same document otherwise (escapes, spacing, number forms) carries a signature that
// still holds.
TEST(LicenseSpringSignature, a_genuine_refresh_file_verifies_however_it_is_spelled) {
    // Left without braces so that each case can append one more member before closing the object.
    const std::string members =
        R"("id":1001,"license_key":"ABCD-EFGH-IJKL-MNOP","is_expired":false,"license_active":true,)"
        R"("license_enabled":true,"product_details":{"product_name":"Demo Studio","short_code":"demo-studio"})";
    // Equals 1e-331, below the smallest positive double of about 4.9e-324, so it reads as zero.
    // Even with the exponent e+5 it is 1e-326, still too small, and the signed text must therefore
    // contain 0.0.
    const std::string tiny = "0." + std::string(330, '0') + "1";
    struct Case {
        const char* name;
        std::string signed_text;  // as Python's json.dumps writes the document
        std::string spelled;      // the file's own text, the signature member left to add
    };
    // Each row pairs the text that is signed with a different spelling of the same document.
    // Verification has to rebuild the first from the second, including the sign in -0.0 and the
    // name "n" written as an escape.
    const Case cases[] = {
        {"underflow without exponent", "{" + members + R"(,"x":0.0})", "{" + members + R"(,"x":)" + tiny + "}"},
        {"underflow with a positive exponent", "{" + members + R"(,"x":0.0})",
         "{" + members + R"(,"x":)" + tiny + "e+5}"},
        {"negative underflow", "{" + members + R"(,"x":-0.0})", "{" + members + R"(,"x":-)" + tiny + "E5}"},
        {"escaped and spaced", "{" + members + R"(,"n":"Zoë"})", "{" + members + ", \"\\u006e\" : \"Zo\\u00eb\"}"},
    };
    for (const auto& c : cases) {
        // Signs the compact text, not the spelling that goes into the file. If the check ran over
        // the file's own bytes, these cases would fail.
        const std::string signature =
            b64(sign_with_demo_key(testing::licensespring_key, c.signed_text, DemoScheme::RsaPkcs1Sha256));
        for (std::string_view name :
             {"license_signature_v2", "license\\u005fsignature_v2", "\\u006cicense_signature_v2"}) {
            std::string document = c.spelled;
            // Goes in before the final brace, as in the previous test. The name is inserted with
            // its escape sequences intact, so the file really contains them.
            document.insert(document.size() - 1, ",\"" + std::string(name) + "\":\"" + signature + "\"");
            const std::string base64_text = b64(document);
            auto read = licensespring::read_refresh_file(base64_text);
            ASSERT_TRUE(read) << c.name << ": " << read.error().debug();
            EXPECT_EQ(outcome(licensespring::verify_refresh_file(base64_text, *read)), "") << c.name << ", " << name;
        }
    }
}

}  // namespace
}  // namespace dorv
