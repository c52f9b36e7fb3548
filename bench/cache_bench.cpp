// cache_bench: a fresh response-cache hit for a 4 KB Keygen validation answer,
// with the answer's verification included, against the same hit without a check
// and the floor of reading the cache file and parsing it as JSON in a bare loop.
//
// The verified hit is what a cached validation costs: ApiClient::send_cached with
// the Keygen client's check (cache key, file read, entry parse, age, the account's
// Ed25519 signature over the signing string, the Digest over the body, and the
// validation naming the key and scope asked about). The entry is genuinely signed
// with the demo key of the Labs account. The account's API base points at a port
// where nothing listens, so a hit that went to the network would fail and stop the
// benchmark. The loops alternate in rounds; medians are reported with their ratios
// to the floor.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sodium.h>

#include "bench_result.hpp"
#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/net/http.hpp"
#include "dorv/net/response_cache.hpp"
#include "dorv/providers/keygen/answer_signature.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/online/exchange.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Odd, so the median is one real sample: with 15 sorted values it is index 7. Each sample is
// itself the mean of 2000 calls.
constexpr int rounds = 15;
constexpr int calls_per_round = 2000;
// The key and product go into three places: the request body, the answer's body and the validation
// the check expects. They have to agree, or the verified hit is refused and the benchmark stops.
constexpr const char* license_key = "C1B6DE-39A6E3-DE1529-8559A0-4AF593-V3";
constexpr const char* product_id = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5";

// Gives an empty string when the file cannot be opened, which the JSON parse in plain_check then
// turns into a refusal.
std::string read_whole(const fs::path& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[16384];
    // read returns 0 at the end of the file and -1 on an error, and both end the loop. A file
    // larger than the buffer is put together from several reads.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// A validation answer of about 4 KB, as Keygen sends one.
std::string validation_answer() {
    std::string body = std::string(R"({"meta":{"valid":true,"detail":"is valid","code":"VALID","scope":{"product":")") +
                       product_id + R"("}},"data":{"id":"5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11","type":"licenses",)" +
                       R"("attributes":{"key":")" + license_key + "\",";
    // Each pass adds 49 bytes for a one-digit number and 51 for a two-digit one, so the loop ends
    // less than 51 bytes past 4000.
    for (int i = 0; body.size() < 4000; ++i) {
        body += "\"field" + std::to_string(i) + "\":\"value of a licence attribute number " + std::to_string(i) + "\",";
    }
    // The last field leaves a trailing comma, which JSON allows only if another member follows.
    // The three braces close attributes, data and the root object.
    body += R"("end":true}}})";
    return body;
}

// Formats in UTC, as the fixed GMT suffix demands: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". The
// text is signed as well as stored, so both uses must take the same string.
std::string http_date(std::int64_t unix_seconds) {
    const time_t at = static_cast<time_t>(unix_seconds);
    tm parts{};
    gmtime_r(&at, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// Takes a copy, so the caller's samples keep their round order. The list must not be empty, since
// the middle element is read unconditionally.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array. The
    // name is used again to remove the directory at the end.
    char pattern[] = "/tmp/dorv-cache-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("cache_bench: mkdtemp");
        return 1;
    }
    const fs::path dir = fs::path(pattern) / "dorv";

    auto labs = dorv::lookup_keygen_account("quellfern-demo");
    if (!labs) {
        std::fprintf(stderr, "cache_bench: %s\n", labs.error().display().c_str());
        return 1;
    }
    // A copy of the registry's row, so that changing the API base below leaves the registry as it
    // was.
    dorv::KeygenAccount account = **labs;
    // This host and port are spelled out again in the signing string and in the plain check's
    // host, so all three have to change together.
    account.api_base = "https://127.0.0.1:9";

    // The request validate_key sends, and its answer as the account signs it.
    dorv::keygen::detail::KeygenRequest validation;
    validation.method = dorv::HttpMethod::Post;
    validation.path = "/licenses/actions/validate-key";
    validation.body =
        std::string(R"({"meta":{"key":")") + license_key + R"(","scope":{"product":")" + product_id + R"("}}})";
    // One request object serves for the cache key of the written entry and for every timed call,
    // which is how the calls find that entry.
    const dorv::HttpRequest request = dorv::keygen::detail::build_http_request(account, validation);
    const dorv::AnswerCheck check = dorv::keygen::detail::answer_check(
        account, dorv::keygen::detail::validation_of(license_key, product_id, std::nullopt));

    dorv::CResponse answer;
    answer.url = request.url;
    answer.status = 200;
    answer.body = validation_answer();
    answer.timestamp = dorv::to_unix_seconds(dorv::now_utc());
    const std::string date = http_date(answer.timestamp);
    // The signature covers this digest and not the body itself, so the order is fixed: body, then
    // digest, then signature. A later change to the body would break both checks.
    const std::string digest = dorv::keygen::body_digest(answer.body);
    const std::string target = "/v1/accounts/" + std::string(account.account_id) + validation.path;
    const std::string signature = dorv::testing::sign_with_demo_key(
        dorv::testing::keygen_labs_key,
        dorv::keygen::answer_signing_string("POST", target, "127.0.0.1:9", date, digest));
    answer.headers.add("content-type", "application/vnd.api+json");
    answer.headers.add("date", date);
    answer.headers.add("digest", digest);
    answer.headers.add("keygen-signature", "keyid=\"" + std::string(account.account_id) +
                                               "\", algorithm=\"ed25519\", signature=\"" +
                                               dorv::base64_encode(signature, dorv::Base64Alphabet::Standard) +
                                               "\", headers=\"(request-target) host date digest\"");

    dorv::ResponseCache cache(dir, {3600, 0});
    // The path must be asked for here, because the cache is moved into the client further down.
    const fs::path entry = cache.entry_path(dorv::cache_key(request));
    if (!dorv::write_file_atomically(entry, dorv::serialize_cache_entry(answer))) {
        std::fprintf(stderr, "cache_bench: could not write %s\n", entry.c_str());
        return 1;
    }
    auto agent = dorv::HttpAgent::create(dorv::api_call_timeout);
    if (!agent) {
        std::fprintf(stderr, "cache_bench: %s\n", agent.error().display().c_str());
        return 1;
    }
    dorv::ApiClient client(std::move(*agent), std::move(cache));

    std::size_t checksum = 0;  // keeps the work observable
    // Returns the mean nanoseconds per call of one round. A hit counts only if it carries a cache
    // key. An error or an answer without one ends the run, so a failed call is never timed as a
    // fast one.
    const auto hit_ns = [&](const dorv::AnswerCheck& with) -> double {
        const auto start = Clock::now();
        for (int i = 0; i < calls_per_round; ++i) {
            auto hit = client.send_cached(request, {}, with);
            if (!hit || !hit->cache_key) {
                std::fprintf(stderr, "cache_bench: the entry did not answer: %s\n",
                             hit ? "it went to the network" : hit.error().display().c_str());
                std::exit(1);
            }
            checksum += hit->body.size();
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls_per_round;
    };
    std::vector<double> verified_ns;
    std::vector<double> unchecked_ns;
    std::vector<double> floor_ns;
    std::vector<double> verified_floor_ns;
    // libsodium has to be initialised before the first plain check. It returns 1 when it already
    // was, so only a negative value is a failure.
    if (sodium_init() < 0) return 1;
    const dorv::PublicKey& signing_key = account.public_keys.front();
    const std::string host = "127.0.0.1:9";
    // A plain read, parse and verify of the entry; false when anything is off.
    const auto plain_check = [&]() -> bool {
        // With exceptions turned off, malformed or empty text yields a discarded value, tested on
        // the next line.
        auto parsed = nlohmann::json::parse(read_whole(entry), nullptr, false);
        if (parsed.is_discarded()) return false;
        std::string body;
        // The entry stores the body as an array of byte values, so the opening brace is the number
        // 123. The digest needs the bytes back in their original form.
        for (const auto& byte : parsed["body_bytes"]) body.push_back(static_cast<char>(byte.get<int>()));
        const auto& headers = parsed["headers"];
        const std::string stored_digest = headers.value("digest", "");
        if (dorv::keygen::body_digest(body) != stored_digest) return false;
        const std::string header = headers.value("keygen-signature", "");
        // 11 is the length of the searched text, signature=" with its quote, so start is the first
        // Base64 character. The value runs to the next quote.
        const auto start = header.find("signature=\"") + 11;
        auto signature_bytes =
            dorv::base64_decode(header.substr(start, header.find('"', start) - start), dorv::Base64Alphabet::Standard);
        // The verify call takes no signature length and reads crypto_sign_BYTES bytes, so the size
        // has to be checked first.
        if (!signature_bytes || signature_bytes->size() != crypto_sign_BYTES) return false;
        const std::string signing =
            dorv::keygen::answer_signing_string("POST", target, host, headers.value("date", ""), stored_digest);
        checksum += body.size();
        return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature_bytes->data()),
                                           reinterpret_cast<const unsigned char*>(signing.data()), signing.size(),
                                           reinterpret_cast<const unsigned char*>(signing_key.bytes.data())) == 0;
    };
    // One untimed run, so that a wrongly built entry is reported with a message before the timing
    // starts.
    if (!plain_check()) {
        std::fprintf(stderr, "cache_bench: the plain check refused the entry\n");
        return 1;
    }
    // Each round takes one sample from all four loops. A slow spell on the machine then touches a
    // few samples of each, which the medians leave out.
    for (int round = 0; round < rounds; ++round) {
        verified_ns.push_back(hit_ns(check));
        unchecked_ns.push_back(hit_ns({}));

        const auto start = Clock::now();
        for (int i = 0; i < calls_per_round; ++i) {
            auto parsed = nlohmann::json::parse(read_whole(entry), nullptr, false);
            // Only counts the array's elements. Rebuilding the body, the digest and the signature
            // belong to the second floor below.
            checksum += parsed["body_bytes"].size();
        }
        floor_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls_per_round);

        const auto verified_start = Clock::now();
        for (int i = 0; i < calls_per_round; ++i) {
            if (!plain_check()) std::exit(1);
        }
        verified_floor_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - verified_start).count() /
                                    calls_per_round);
    }
    // Must come before the directory is removed, or the size would be 0.
    const std::size_t entry_size = read_whole(entry).size();
    fs::remove_all(pattern);

    const double verified = median(verified_ns);
    const double unchecked = median(unchecked_ns);
    const double floor = median(floor_ns);
    const double verified_floor = median(verified_floor_ns);
    std::printf(
        "cache_bench: fresh hit of a %zu-byte signed answer (%zu-byte entry), verification included: %.1f us "
        "(%.2fx the read+parse floor of %.1f us); the same hit without a check: %.1f us (%.2fx); "
        "verification adds %.1f us (checksum %zu)\n",
        answer.body.size(), entry_size, verified / 1000, verified / floor, floor / 1000, unchecked / 1000,
        unchecked / floor, (verified - unchecked) / 1000, checksum);
    std::printf("cache_bench: a plain read, parse and verify of the entry: %.1f us\n", verified_floor / 1000);
    // The aim is held against the floor that also verifies, not the read and parse alone. The
    // comparison uses the unrounded ratio, so 1.504 prints as 1.50x and still misses. A miss
    // changes only this line, not the exit status.
    dorv::bench::print_ratio("response-cache hit (verified) vs plain read+parse+verify of the entry",
                             verified / verified_floor, 1.5);
    return 0;
}
