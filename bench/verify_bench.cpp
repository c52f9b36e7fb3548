// verify_bench: what checking a licence's signature adds to reading it, per
// offline format. Each licence is genuinely signed with the demo keys; the
// reader alone (no signature check) is the baseline, and the full parse (read,
// then verify with the registry's keys) is measured against it. Medians of
// alternating rounds, in microseconds of CPU time per licence.
#include <ctime>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_result.hpp"
#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/keygen/containers.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/providers/licensespring/document.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"

namespace {

using dorv::testing::DemoScheme;
using dorv::testing::sign_with_demo_key;

// Odd, so the median is a real sample, index 5 of 11. Each side makes 3300 calls per format.
constexpr int rounds = 11;
constexpr int calls_per_round = 300;

// The two alphabets are not interchangeable here: the dotted keys use the URL-safe one, whose text
// has no slash or dot to confuse with the separators, and the file formats use the standard one.
std::string b64(std::string_view bytes) { return dorv::base64_encode(bytes, dorv::Base64Alphabet::Standard); }
std::string b64url(std::string_view bytes) { return dorv::base64_encode(bytes, dorv::Base64Alphabet::UrlSafe); }

// CPU time of this thread, so that other work on a busy machine disturbs the
// figures as little as possible (as in the other benchmarks).
double thread_cpu_us() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds are both brought to microseconds: 2 s and 500,000 ns give 2,000,500.
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

// Sorts its own copy and needs at least one sample.
double median_us(std::vector<double> samples) {
    std::ranges::sort(samples);
    return samples[samples.size() / 2];
}

// Runs `read` and `parse` alternately; returns {read µs, parse µs}.
std::pair<double, double> measure(const std::function<bool()>& read, const std::function<bool()>& parse) {
    std::vector<double> read_samples, parse_samples;
    // Gives the mean time of one call over a round. The result of each call is tested because a
    // refused licence could return early and pass for a fast one, so a single failure ends the
    // program.
    auto time = [](const std::function<bool()>& call) {
        const double start = thread_cpu_us();
        for (int i = 0; i < calls_per_round; ++i) {
            if (!call()) {
                std::fprintf(stderr, "verify_bench: a genuine licence did not read\n");
                std::exit(1);
            }
        }
        return (thread_cpu_us() - start) / calls_per_round;
    };
    // Read and parse take turns, so a change in the machine's speed during the run falls on both
    // sides and not on one.
    for (int round = 0; round < rounds; ++round) {
        read_samples.push_back(time(read));
        parse_samples.push_back(time(parse));
    }
    // Each side gets its own median, so the verification cost reported later is a difference of
    // medians, not a median of differences.
    return {median_us(read_samples), median_us(parse_samples)};
}

// The bar: the fastest Ed25519 check among the other SDKs in this field, file
// read and JSON included, takes about 140 µs.
constexpr double fastest_other_check_us = 140;

// The signature's share is what is left after taking away the read: 20 µs to read and 80 µs to
// parse print 60.0 and 4.00x. Pass or miss looks only at the full parse, and exactly 140 µs still
// passes.
void report(const char* format, const char* scheme, std::pair<double, double> figures) {
    const auto [read, parse] = figures;
    std::printf("%-28s %-10s %9.1f %9.1f %9.1f %7.2fx\n", format, scheme, read, parse, parse - read, parse / read);
    dorv::bench::print_result(fmt::format("offline check of one {} ({}), read and verify", format, scheme),
                              fmt::format("{:.1f} µs", parse), fmt::format("<= {:.0f} µs", fastest_other_check_us),
                              parse <= fastest_other_check_us);
}

}  // namespace

int main() {
    const std::string quellfern_payload =
        R"({"account":{"id":"2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4"},"product":{"id":"demo-studio"},)"
        R"("user":{"id":"u-1","name":"Ada Lovelace","email":"ada@example.test"},)"
        R"("license":{"id":"QF-1","created":"2026-01-01T00:00:00Z","expiry":"2027-12-31T23:59:59Z"},)"
        R"("metadata":{"tier":"professional","seats":5}})";
    // The signature covers the prefix and the encoded payload, not the raw JSON. The payload
    // therefore has to be encoded before signing, and the signature follows after a dot.
    const std::string quellfern_signed = "quellfernv1/" + b64url(quellfern_payload);
    const std::string quellfern_key =
        quellfern_signed + "." + b64url(sign_with_demo_key(dorv::testing::quellfern_key, quellfern_signed));

    const std::string devolens_document =
        R"({"ProductId":31415,"ID":1,"Key":"DVLNS-DEMO-KEY","Created":1767225600,"Expires":1830297600,)"
        R"("Notes":"Demo activation","Block":false,"GlobalId":424242,"MaxNoOfMachines":3,"SignDate":1767225600,)"
        R"("Customer":{"Name":"Demo Customer","Email":"customer@example.test"},"ActivatedMachines":[]})";
    // Here the raw document is signed, while the file carries its Base64 form, so a check must
    // decode the member first. The RSA scheme is named explicitly; the Ed25519 calls leave that
    // argument out.
    const std::string devolens_file =
        nlohmann::json{{"licenseKey", b64(devolens_document)},
                       {"signature", b64(sign_with_demo_key(dorv::testing::devolens_key, devolens_document,
                                                            DemoScheme::RsaPkcs1Sha256))}}
            .dump();

    const std::string keygen_dataset =
        R"({"account":{"id":"5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"},"product":{"id":"9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"},)"
        R"("license":{"id":"sk-1","created":"2026-01-01T00:00:00Z","expiry":"2027-06-30T00:00:00Z"},)"
        R"("metadata":{"userName":"Grace Hopper"}})";
    // Built like the Quellfern key: the prefix is part of the signed text, so changing it
    // invalidates the signature.
    const std::string keygen_signed = "key/" + b64url(keygen_dataset);
    const std::string keygen_key =
        keygen_signed + "." + b64url(sign_with_demo_key(dorv::testing::keygen_labs_key, keygen_signed));

    const std::string license_document =
        R"({"data":{"id":"lic-1","type":"licenses","attributes":{"key":"KEY-1-V3","created":"2026-01-01T00:00:00Z",)"
        R"("expiry":null,"maxMachines":1,"metadata":{},"requireHeartbeat":false},"relationships":{"account":)"
        R"({"data":{"id":"5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"}},"product":{"data":)"
        R"({"id":"9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"}}}}})";
    // Kept in a variable because the same text must appear in the envelope and under the
    // signature.
    const std::string enc = b64(license_document);
    // The signed text starts with "license/", but the envelope holds only what follows it. A
    // verifier has to put the prefix back before checking.
    const std::string envelope = nlohmann::json{
        {"enc", enc},
        {"sig", b64(sign_with_demo_key(dorv::testing::keygen_labs_key, "license/" + enc))},
        {"alg", "base64+ed25519"}}.dump();
    // The envelope is encoded once more as a whole, so the document inside is under two layers of
    // Base64, which the read side pays for too.
    const std::string license_file =
        "-----BEGIN LICENSE FILE-----\n" + b64(envelope) + "\n-----END LICENSE FILE-----\n";

    // Signed first and encoded afterwards, so the Base64 layer comes off before the signature can
    // be looked at.
    const std::string refresh_file = b64(dorv::testing::signed_refresh_json(
        R"({"id":1001,"license_key":"ABCD-EFGH-IJKL-MNOP","is_expired":false,"license_active":true,)"
        R"("license_enabled":true,"product_details":{"product_name":"Demo Studio","short_code":"demo-studio"},)"
        R"("validity_period":"2030-01-01T00:00:00+00:00","hardware_id":null,"date":null})"));

    // The column widths match the rows printed by report; the last is 8 wide for a 7-wide number
    // and its x.
    std::printf("%-28s %-10s %9s %9s %9s %8s\n", "format", "signature", "read µs", "+verify", "verify", "ratio");
    // The read side skips the signature and parse includes it. Both get the same text, so the gap
    // between them is the cost of verification.
    report("Quellfern key", "Ed25519",
           measure([&] { return bool(dorv::quellfern::QuellfernLicense::read(quellfern_key)); },
                   [&] { return bool(dorv::quellfern::QuellfernLicense::parse(quellfern_key)); }));
    report("Devolens activation file", "RSA-2048",
           measure([&] { return bool(dorv::devolens::DevolensActivation::read(devolens_file)); },
                   [&] { return bool(dorv::devolens::DevolensActivation::parse(devolens_file)); }));
    report("Keygen signed key", "Ed25519",
           measure([&] { return bool(dorv::keygen::parse_signed_key(keygen_key)); },
                   [&] {
                       // Reading and verifying are separate calls for this format, so this side
                       // repeats the read to stay comparable with the parse calls above. The test
                       // of key comes first because a failed read has nothing to verify.
                       auto key = dorv::keygen::parse_signed_key(keygen_key);
                       return key && dorv::keygen::verify_signed_key(*key);
                   }));
    report("Keygen licence file", "Ed25519",
           measure([&] { return bool(dorv::keygen::parse_license_file(license_file)); },
                   [&] {
                       // Same pattern as the signed key: a fresh read each time, then the check on
                       // its result.
                       auto file = dorv::keygen::parse_license_file(license_file);
                       return file && dorv::keygen::verify_license_file(*file);
                   }));
    report("LicenseSpring refresh file", "RSA-2048",
           measure([&] { return bool(dorv::licensespring::read_refresh_file(refresh_file)); },
                   [&] {
                       auto document = dorv::licensespring::read_refresh_file(refresh_file);
                       // This check takes the original text as well as the document read from it,
                       // so both must come from the same file.
                       return document && dorv::licensespring::verify_refresh_file(refresh_file, *document);
                   }));
    // A missed aim shows only in the printed lines; the exit status is 1 only when a licence fails
    // to read or verify.
    return 0;
}
