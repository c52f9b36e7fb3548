#include "dorv/term/fuzzy.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

#include "dorv/base/unicode.hpp"

namespace dorv::term {
namespace {

constexpr int match_score = 16;
constexpr int start_bonus = 10;     // the text's first character
constexpr int boundary_bonus = 8;   // first character of a word
constexpr int camel_bonus = 6;      // upper-case letter after a lower-case one
constexpr int adjacent_bonus = 6;   // directly after the previous match
constexpr int gap_open = 3;         // first skipped character between two matches
constexpr int gap_extend = 1;       // each further skipped character
constexpr int leading_gap = 1;      // each character skipped before the first match, capped
constexpr int leading_gap_cap = 8;  // so long texts are not buried

constexpr int unmatched = std::numeric_limits<int>::min() / 2;

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
    return out;
}

char32_t fold(char32_t c) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)); }

bool is_word_character(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }

int position_bonus(const std::vector<char32_t>& text, std::size_t j) {
    if (j == 0) return start_bonus;
    const char32_t previous = text[j - 1];
    const char32_t current = text[j];
    if (!is_word_character(previous) && is_word_character(current)) return boundary_bonus;
    if (u_islower(static_cast<UChar32>(previous)) && u_isupper(static_cast<UChar32>(current))) return camel_bonus;
    return 0;
}

}  // namespace

std::optional<int> fuzzy_score(std::string_view pattern, std::string_view text) {
    const std::vector<char32_t> needle = code_points(pattern);
    const std::vector<char32_t> haystack = code_points(text);
    const std::size_t m = needle.size();
    const std::size_t n = haystack.size();
    if (m == 0) return 0;
    if (m > n) return std::nullopt;

    std::vector<char32_t> folded(n);
    std::vector<int> bonus(n);
    for (std::size_t j = 0; j < n; ++j) {
        folded[j] = fold(haystack[j]);
        bonus[j] = position_bonus(haystack, j);
    }

    // best[j]: the best score of the pattern prefix so far with its last
    // character matched at text position j. One row per pattern character; a
    // running maximum carries the best earlier match across a gap, so the whole
    // table costs O(m * n).
    std::vector<int> previous(n, unmatched);
    std::vector<int> current(n, unmatched);
    for (std::size_t j = 0; j < n; ++j) {
        if (folded[j] != fold(needle[0])) continue;
        const int skipped = static_cast<int>(std::min<std::size_t>(j, leading_gap_cap));
        previous[j] = match_score + bonus[j] - skipped * leading_gap;
    }
    for (std::size_t i = 1; i < m; ++i) {
        const char32_t wanted = fold(needle[i]);
        int across_gap = unmatched;  // best previous[k] - gap cost, for k <= j - 2
        std::ranges::fill(current, unmatched);
        for (std::size_t j = 1; j < n; ++j) {
            if (j >= 2) {
                across_gap = std::max(across_gap - gap_extend, previous[j - 2] - gap_open);
            }
            if (folded[j] != wanted) continue;
            int best = unmatched;
            if (previous[j - 1] > unmatched) best = previous[j - 1] + adjacent_bonus;
            if (across_gap > unmatched / 2) best = std::max(best, across_gap);
            if (best > unmatched) current[j] = best + match_score + bonus[j];
        }
        std::swap(previous, current);
    }
    const int best = *std::ranges::max_element(previous);
    if (best <= unmatched / 2) return std::nullopt;
    return best;
}

std::vector<std::size_t> rank_matches(std::string_view pattern, std::span<const std::string> texts) {
    std::vector<std::pair<int, std::size_t>> scored;
    scored.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (const auto score = fuzzy_score(pattern, texts[i])) scored.emplace_back(*score, i);
    }
    std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::size_t> order;
    order.reserve(scored.size());
    for (const auto& entry : scored) order.push_back(entry.second);
    return order;
}

}  // namespace dorv::term
