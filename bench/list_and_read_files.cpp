// list_and_read_files: the floor under listing installed licences. Walks
// <dir>/*/*.<extension>, the layout of one store kind, reads every file whole
// and, when asked, checks each file's signature the plainest way there is: the
// signed bytes and the signature cut out of the text, Base64 decoded, and
// verified with the same libraries the library uses (libsodium for Ed25519,
// OpenSSL for RSA with the key decoded once). No other parsing.
// bench/installed_bench.py sets installed(), status() and find() against this
// loop on the same files in the same run.
//
//   list_and_read_files <dir> [runs] [--extension EXT] [--repeat N]
//                       [--verify dotted|activation --key PEM]
//       dotted      "<signed part>.<base64url Ed25519 signature>" (Quellfern
//                   keys, Keygen signed keys)
//       activation  a Devolens activation file: RSA PKCS#1 v1.5 SHA-256 over
//                   the Base64-decoded "licenseKey" member
//       PEM         the signer's private key (its public half verifies)
//   list_and_read_files                build a throw-away tree of 10,000 files
//                                      of 700 bytes and time the walk over it
//
// Times are the process's CPU time (user and system), which stays comparable
// when other work shares the machine. Each run walks the tree N times (--repeat,
// for small trees); prints one line per run, "files=<n> bytes=<n> seconds=<s>"
// (per walk), and then the best run as "best_seconds=<s>".
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sodium.h>
#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Walk {
    std::size_t files = 0;
    std::size_t bytes = 0;
    std::size_t verified = 0;
};

enum class Check { None, Dotted, Activation };

struct Verifier {
    Check check = Check::None;
    EVP_PKEY* rsa = nullptr;
    unsigned char ed25519[crypto_sign_PUBLICKEYBYTES] = {};
};

// Reads a whole file with plain system calls, as the store reader does.
std::size_t read_whole_file(const fs::path& path, std::string& contents) {
    contents.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return contents.size();
}

// Standard or URL-safe Base64, padding optional; false on anything else.
bool base64_decode(std::string_view text, std::string& out) {
    out.clear();
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+' || c == '-')
            value = 62;
        else if (c == '/' || c == '_')
            value = 63;
        else if (c == '=')
            break;
        else
            return false;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xff);
        }
    }
    return true;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The string value of "name" in a flat JSON text (no escapes in it).
std::string_view member(std::string_view text, std::string_view name) {
    std::string quoted(1, '"');
    quoted.append(name).push_back('"');
    auto at = text.find(quoted);
    if (at == std::string_view::npos) return {};
    auto open = text.find('"', text.find(':', at + quoted.size()));
    auto close = text.find('"', open + 1);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

bool verifies(const Verifier& verifier, std::string_view text, std::string& scratch, std::string& signature) {
    if (verifier.check == Check::Dotted) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        auto dot = text.find('.');
        if (dot == std::string_view::npos || !base64_decode(text.substr(dot + 1), signature) ||
            signature.size() != crypto_sign_BYTES) {
            return false;
        }
        return crypto_sign_verify_detached(bytes_of(signature), bytes_of(text), dot, verifier.ed25519) == 0;
    }
    if (!base64_decode(member(text, "licenseKey"), scratch) || !base64_decode(member(text, "signature"), signature)) {
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* key_ctx = nullptr;
    bool ok = EVP_DigestVerifyInit(ctx, &key_ctx, EVP_sha256(), nullptr, verifier.rsa) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_DigestVerify(ctx, bytes_of(signature), signature.size(), bytes_of(scratch), scratch.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

Walk walk(const fs::path& root, const std::string& extension, const Verifier& verifier) {
    Walk result;
    std::string contents, scratch, signature;
    std::error_code ec;
    for (const auto& product : fs::directory_iterator(root, ec)) {
        std::error_code inner_ec;
        for (const auto& entry : fs::directory_iterator(product.path(), inner_ec)) {
            if (entry.path().extension() != extension || !fs::is_regular_file(entry.path(), inner_ec)) continue;
            result.bytes += read_whole_file(entry.path(), contents);
            ++result.files;
            if (verifier.check != Check::None && verifies(verifier, contents, scratch, signature)) ++result.verified;
        }
    }
    return result;
}

double cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

fs::path build_sample_tree() {
    fs::path root = fs::temp_directory_path() / ("list_and_read_files." + std::to_string(::getpid()));
    fs::create_directories(root / "product");
    const std::string contents(700, 'k');
    for (int i = 0; i < 10'000; ++i) {
        std::ofstream(root / "product" / ("licence-" + std::to_string(i) + ".key")) << contents;
    }
    return root;
}

bool load_key(const char* pem_path, Verifier& verifier) {
    FILE* file = std::fopen(pem_path, "r");
    if (file == nullptr) return false;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (key == nullptr) return false;
    if (verifier.check == Check::Activation) {
        verifier.rsa = key;
        return true;
    }
    std::size_t length = sizeof verifier.ed25519;
    bool ok = EVP_PKEY_get_raw_public_key(key, verifier.ed25519, &length) == 1 && length == sizeof verifier.ed25519;
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> positional;
    std::string extension = ".key";
    int repeat = 1;
    Verifier verifier;
    const char* key_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--extension" && has_value) {
            extension = std::string(".") + argv[++i];
        } else if (argument == "--repeat" && has_value) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--verify" && has_value) {
            std::string_view kind = argv[++i];
            verifier.check = kind == "dotted" ? Check::Dotted : kind == "activation" ? Check::Activation : Check::None;
            if (verifier.check == Check::None) {
                std::fprintf(stderr, "list_and_read_files: unknown --verify %s\n", argv[i]);
                return 2;
            }
        } else if (argument == "--key" && has_value) {
            key_path = argv[++i];
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (verifier.check != Check::None && (key_path == nullptr || sodium_init() < 0 || !load_key(key_path, verifier))) {
        std::fprintf(stderr, "list_and_read_files: --verify needs --key with a readable private key\n");
        return 2;
    }

    bool own_tree = positional.empty();
    fs::path root = own_tree ? build_sample_tree() : fs::path(positional[0]);
    int runs = positional.size() > 1 ? std::max(1, std::atoi(positional[1])) : 5;

    double best = 0;
    for (int run = 0; run < runs; ++run) {
        Walk result;
        double start = cpu_seconds();
        for (int i = 0; i < repeat; ++i) result = walk(root, extension, verifier);
        double elapsed = (cpu_seconds() - start) / repeat;
        std::printf("files=%zu bytes=%zu verified=%zu seconds=%.7f\n", result.files, result.bytes, result.verified,
                    elapsed);
        if (run == 0 || elapsed < best) best = elapsed;
    }
    std::printf("best_seconds=%.7f\n", best);

    if (own_tree) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    EVP_PKEY_free(verifier.rsa);
    return 0;
}
