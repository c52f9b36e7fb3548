// signature_libraries: which library verifies each signature kind faster, on
// messages of the sizes licences sign (a 400-byte key payload, a 2 KB licence
// file). Ed25519: libsodium's crypto_sign_verify_detached against OpenSSL's
// EVP_DigestVerify with the key loaded once. RSA-2048 (PKCS#1 v1.5, SHA-256):
// OpenSSL with the key decoded once against decoding it on every check, which
// is what OpenSSL 3's decoders make expensive. The library's own check
// (dorv::signature_verifies with the registry's keys) is set against the faster
// side, so a regression in what it uses shows. Medians of alternating rounds,
// in CPU time of this thread, so that other work on a busy machine disturbs the
// ratios as little as possible (as in the other benchmarks).
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_result.hpp"
#include "demo_signing.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/signature_check.hpp"

namespace {

using dorv::testing::DemoScheme;
using dorv::testing::sign_with_demo_key;

constexpr int rounds = 15;
constexpr int calls_per_round = 400;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

bool openssl_verify(EVP_PKEY* key, bool rsa, std::string_view message, std::string_view signature) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* key_ctx = nullptr;
    if (EVP_DigestVerifyInit(ctx.get(), &key_ctx, rsa ? EVP_sha256() : nullptr, nullptr, key) != 1) return false;
    if (rsa && EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PADDING) != 1) return false;
    return EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
}

Pkey decode_rsa(std::string_view der) {
    const unsigned char* cursor = bytes_of(der);
    return Pkey(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
}

double thread_cpu_us() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

// Median microseconds per call of each side, the sides alternating round by round.
std::vector<double> measure(const std::vector<std::function<bool()>>& sides) {
    std::vector<std::vector<double>> samples(sides.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t side = 0; side < sides.size(); ++side) {
            const double start = thread_cpu_us();
            for (int i = 0; i < calls_per_round; ++i) {
                if (!sides[side]()) {
                    std::fprintf(stderr, "signature_libraries: a genuine signature did not verify\n");
                    std::exit(1);
                }
            }
            samples[side].push_back((thread_cpu_us() - start) / calls_per_round);
        }
    }
    std::vector<double> medians;
    for (auto& side : samples) {
        std::ranges::sort(side);
        medians.push_back(side[side.size() / 2]);
    }
    return medians;
}

std::string message_of(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += "{\"member" + std::to_string(i) + "\":\"value\"},";
    text.resize(size);
    return text;
}

}  // namespace

int main() {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "signature_libraries: libsodium did not initialise\n");
        return 1;
    }
    auto quellfern = dorv::lookup_quellfern_account("quellfern-demo");
    auto devolens = dorv::lookup_devolens_account(31415);
    if (!quellfern || !devolens) {
        std::fprintf(stderr, "signature_libraries: the demo registry has no Quellfern or Devolens row\n");
        return 1;
    }
    // The row's key that the demo signing key belongs to (a row may list a retired key too).
    const std::string probe = sign_with_demo_key(dorv::testing::quellfern_key, "probe");
    const auto keys = (*quellfern)->public_keys;
    const auto ed_match = std::ranges::find_if(keys, [&](const dorv::PublicKey& key) {
        return dorv::signature_verifies(dorv::SignatureScheme::Ed25519, {&key, 1}, "probe", probe) == true;
    });
    if (ed_match == keys.end()) {
        std::fprintf(stderr, "signature_libraries: no Quellfern key of the demo registry matches the demo key\n");
        return 1;
    }
    const dorv::PublicKey& ed_key = *ed_match;
    const dorv::PublicKey& rsa_key = (*devolens)->public_keys.front();
    Pkey openssl_ed(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(ed_key.bytes), ed_key.bytes.size()));
    Pkey openssl_rsa = decode_rsa(rsa_key.bytes);
    if (!openssl_ed || !openssl_rsa) {
        std::fprintf(stderr, "signature_libraries: OpenSSL did not load the demo keys\n");
        return 1;
    }

    std::printf("%-34s %12s %12s %12s\n", "check (µs per call, median)", "libsodium", "OpenSSL", "library");
    for (std::size_t size : {400u, 2048u}) {
        const std::string message = message_of(size);
        const std::string signature = sign_with_demo_key(dorv::testing::quellfern_key, message);
        const auto us = measure({
            [&] {
                return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(),
                                                   bytes_of(ed_key.bytes)) == 0;
            },
            [&] { return openssl_verify(openssl_ed.get(), false, message, signature); },
            [&] {
                return dorv::signature_verifies(dorv::SignatureScheme::Ed25519, {&ed_key, 1}, message, signature) ==
                       true;
            },
        });
        std::printf("Ed25519, %4zu-byte message          %12.1f %12.1f %12.1f\n", size, us[0], us[1], us[2]);
        const double faster = std::min(us[0], us[1]);
        dorv::bench::print_result(
            fmt::format("Ed25519 verify, {}-byte message: libsodium / OpenSSL / this library", size),
            fmt::format("{:.1f} / {:.1f} / {:.1f} µs", us[0], us[1], us[2]), "library <= 1.15x the faster",
            us[2] <= 1.15 * faster);
    }
    {
        const std::string message = message_of(400);
        const std::string signature =
            sign_with_demo_key(dorv::testing::devolens_key, message, DemoScheme::RsaPkcs1Sha256);
        const auto us = measure({
            [&] { return openssl_verify(openssl_rsa.get(), true, message, signature); },
            [&] {
                Pkey key = decode_rsa(rsa_key.bytes);
                return key && openssl_verify(key.get(), true, message, signature);
            },
            [&] {
                return dorv::signature_verifies(dorv::SignatureScheme::RsaPkcs1Sha256, {&rsa_key, 1}, message,
                                                signature) == true;
            },
        });
        std::printf("RSA-2048, key decoded once / each  %12.1f %12.1f %12.1f\n", us[0], us[1], us[2]);
        dorv::bench::print_result(
            "RSA-2048 verify, 400-byte message: OpenSSL, key decoded once / each time / this library",
            fmt::format("{:.1f} / {:.1f} / {:.1f} µs", us[0], us[1], us[2]), "library <= 1.15x key decoded once",
            us[2] <= 1.15 * us[0]);
        std::printf("(RSA: OpenSSL only; decoding the key on every check costs %.1f µs)\n", us[1] - us[0]);
    }
    return 0;
}
