// find_key_loop: what LicenseFinder(config).check_env(VAR).find() costs for a
// Keygen signed key without Python, two ways, each a loop over the same key:
//   plain  the floor: read the variable, cut the key at its dot, Base64 decode
//          the signature, verify it (libsodium, Ed25519, the key decoded once),
//          Base64 decode the dataset and parse it (nlohmann::json), reading the
//          licence's id and expiry. Nothing else.
//   core   the library's own find in C++: make_candidates over the one
//          environment step, then first_valid (registry lookup, reader,
//          signature check, the verdict), as the binding calls them.
// bench/find_key_bench.py sets the binding's find() against both in one run.
//
//   find_key_loop [--var NAME] [--calls N] [--runs N]
//
// The key is read from $NAME (default QLM_BENCH_KEY), under the demo registry's
// Keygen account "quellfern-demo", product "Demo Studio"; when the variable is
// unset the program signs one of its own with the demo key. Times are the
// process's CPU time; each run makes N calls of each loop, alternating, and the
// best run of each counts. Prints "plain_seconds=<s> core_seconds=<s>" per call.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo_signing.hpp"
#include "dorv/base/config.hpp"
#include "dorv/sources/sources.hpp"
#include "dorv/sources/verdict.hpp"

namespace {

constexpr const char* account_id = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11";
constexpr const char* product_id = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5";

double cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool load_public_key(unsigned char (&public_key)[crypto_sign_PUBLICKEYBYTES]) {
    const std::string path =
        std::string(DORV_SOURCE_DIR) + "/testing/demo_keys/" + std::string(dorv::testing::keygen_labs_key) + ".pem";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (key == nullptr) return false;
    std::size_t length = sizeof public_key;
    const bool ok = EVP_PKEY_get_raw_public_key(key, public_key, &length) == 1 && length == sizeof public_key;
    EVP_PKEY_free(key);
    return ok;
}

bool base64url_decode(std::string_view text, std::string& out) {
    out.resize(text.size() * 3 / 4 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_URLSAFE) != 0 &&
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
        return false;
    }
    out.resize(length);
    return true;
}

// One plain read, verify and parse; true when the key is genuine and names a licence.
bool plain_find(const char* var, const unsigned char (&public_key)[crypto_sign_PUBLICKEYBYTES]) {
    const char* value = std::getenv(var);
    if (value == nullptr) return false;
    const std::string key(value);
    const auto dot = key.rfind('.');
    if (dot == std::string::npos || !key.starts_with("key/")) return false;
    std::string signature;
    if (!base64url_decode(std::string_view(key).substr(dot + 1), signature) || signature.size() != crypto_sign_BYTES) {
        return false;
    }
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(key.data()), dot, public_key) != 0) {
        return false;
    }
    std::string dataset;
    if (!base64url_decode(std::string_view(key).substr(4, dot - 4), dataset)) return false;
    const auto document = nlohmann::json::parse(dataset, nullptr, false);
    if (document.is_discarded()) return false;
    const auto& license = document["license"];
    const std::string id = license.value("id", "");
    const bool has_expiry = license.contains("expiry") && !license["expiry"].is_null();
    return !id.empty() && !has_expiry;
}

bool core_find(const dorv::LicenseConfig& config, const std::vector<dorv::KeySource>& steps) {
    auto made = dorv::make_candidates(config, {}, steps);
    if (!made) return false;
    return dorv::first_valid(*made).has_value();
}

}  // namespace

int main(int argc, char** argv) {
    const char* var = "QLM_BENCH_KEY";
    int calls = 20'000;
    int runs = 7;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--var") {
            var = argv[i + 1];
        } else if (option == "--calls") {
            calls = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "find_key_loop: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    const bool standalone = std::getenv(var) == nullptr;
    if (standalone) {
        const std::string dataset = std::string(R"({"account":{"id":")") + account_id + R"("},"product":{"id":")" +
                                    product_id +
                                    R"("},"license":{"id":"bench-1","created":"2024-06-01T12:00:00Z","expiry":null}})";
        ::setenv(var, dorv::testing::signed_keygen_key(dataset, dorv::testing::keygen_labs_key).c_str(), 1);
    }
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    if (sodium_init() < 0 || !load_public_key(public_key)) {
        std::fprintf(stderr, "find_key_loop: cannot read the demo key\n");
        return 2;
    }
    const auto config = dorv::LicenseConfig::keygen("quellfern-demo", "Demo Studio", false);
    const std::vector<dorv::KeySource> steps{dorv::KeySource::env_var(var, "")};
    if (!plain_find(var, public_key) || !core_find(config, steps)) {
        std::fprintf(stderr, "find_key_loop: the key in $%s did not resolve to a valid licence\n", var);
        return 1;
    }

    double plain = 1e9;
    double core = 1e9;
    for (int run = 0; run < runs; ++run) {
        double start = cpu_seconds();
        for (int call = 0; call < calls; ++call) {
            if (!plain_find(var, public_key)) return 1;
        }
        plain = std::min(plain, (cpu_seconds() - start) / calls);
        start = cpu_seconds();
        for (int call = 0; call < calls; ++call) {
            if (!core_find(config, steps)) return 1;
        }
        core = std::min(core, (cpu_seconds() - start) / calls);
    }
    std::printf("plain_seconds=%.9f core_seconds=%.9f\n", plain, core);
    if (standalone) {
        std::printf("Keygen signed key from the environment, CPU time per call, best of %d runs of %d:\n", runs, calls);
        std::printf("  plain read, verify, parse: %8.2f us\n", plain * 1e6);
        std::printf("  core make_candidates + first_valid: %8.2f us (%.2fx)\n", core * 1e6, core / plain);
        std::printf("RESULT\tcore find of a Keygen signed key vs plain read+verify+parse loop\t%.2fx\t-\tinfo\n",
                    core / plain);
    }
    return 0;
}
