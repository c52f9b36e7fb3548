// url_bench: dorv::parse_url throughput over the web-platform-tests URL corpus.
//
// Parses every input the corpus expects to succeed (against its base, parsed once up
// front) over and over for about a second, and prints URLs per second. The corpus is the
// repository's copy in core/tests/data/url/, unless a path is given as the first argument.
#include "bench_result.hpp"
#include "dorv/net/url.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path corpus_path(int argc, char** argv) {
    if (argc > 1) return fs::path(argv[1]);
    return fs::path(DORV_SOURCE_DIR) / "core" / "tests" / "data" / "url" / "urltestdata.json";
}

struct Input {
    std::string text;
    std::optional<dorv::Url> base;
};

}  // namespace

int main(int argc, char** argv) {
    const fs::path path = corpus_path(argc, argv);
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "url_bench: cannot read %s\n", path.c_str());
        return 1;
    }
    const auto corpus = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
    if (!corpus.is_array()) {
        std::fprintf(stderr, "url_bench: %s is not a JSON array\n", path.c_str());
        return 1;
    }

    std::vector<Input> inputs;
    for (const auto& test : corpus) {
        if (!test.is_object() || test.value("failure", false)) continue;
        Input input{test.at("input").get<std::string>(), std::nullopt};
        if (const auto& base = test.at("base"); !base.is_null()) {
            auto parsed = dorv::parse_url(base.get<std::string>());
            if (!parsed) continue;
            input.base = std::move(*parsed);
        }
        inputs.push_back(std::move(input));
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "url_bench: no successful cases in %s\n", path.c_str());
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    std::size_t parsed = 0;
    std::size_t checksum = 0;  // keeps the work observable
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::seconds(1)) {
        for (const auto& input : inputs) {
            const auto url = dorv::parse_url(input.text, input.base ? &*input.base : nullptr);
            checksum += url ? url->path().size() : 1;
        }
        parsed += inputs.size();
        elapsed = Clock::now() - start;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::printf("url_bench: %.0f URLs/s (%zu corpus inputs, %zu parses, checksum %zu)\n",
                static_cast<double>(parsed) / seconds, inputs.size(), parsed, checksum);
    // No aim: the figure is there to show a regression.
    dorv::bench::print_result("URL parsing, WHATWG test corpus",
                              fmt::format("{:.0f} URLs/s", static_cast<double>(parsed) / seconds), "(no aim)", true);
    return 0;
}
