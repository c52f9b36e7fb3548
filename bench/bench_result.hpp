// The line every benchmark prints per figure, which scripts/bench.sh gathers
// into one table:
//   RESULT<TAB><figure><TAB><measured><TAB><aim><TAB>pass|miss
#pragma once

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace dorv::bench {

// A ratio against its ceiling, e.g. "1.32x" against "<= 1.5x".
inline void print_ratio(const std::string& figure, double ratio, double ceiling) {
    std::printf("RESULT\t%s\t%.2fx\t<= %.2gx\t%s\n", figure.c_str(), ratio, ceiling,
                ratio <= ceiling ? "pass" : "miss");
}

// Any measured text against an aim in words.
inline void print_result(const std::string& figure, const std::string& measured, const std::string& aim, bool pass) {
    std::printf("RESULT\t%s\t%s\t%s\t%s\n", figure.c_str(), measured.c_str(), aim.c_str(), pass ? "pass" : "miss");
}

}  // namespace dorv::bench
