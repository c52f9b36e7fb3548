#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorv/term/fuzzy.hpp"

namespace dorv::term {
namespace {

TEST(TermFuzzy, matches_only_subsequences_ignoring_case) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"", "anything", true},
        {"", "", true},
        {"ins", "Install key", true},
        {"INS", "install key", true},
        {"ik", "Install key", true},
        {"lcns", "License", true},
        {"über", "ÜBERSICHT", true},  // case folding beyond ASCII
        {"ss", "Straße", false},      // simple folding: ß is not "ss"
        {"abc", "acb", false},
        {"keys", "key", false},
        {"x", "", false},
        {"aa", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fuzzy_score(c.pattern, c.text).has_value(), c.matches) << c.pattern << " in " << c.text;
    }
}

// Each row: a pattern and texts listed in the order the ranking must give.
TEST(TermFuzzy, better_matches_rank_first) {
    struct Case {
        const char* what;
        const char* pattern;
        std::vector<std::string> best_first;
    };
    const Case cases[] = {
        {"adjacent beats scattered", "lic", {"licence", "load its cache"}},
        {"start of text beats middle of a word", "key", {"Key file", "Monkey"}},
        {"start of a word beats middle of a word", "key", {"Enter key", "Monkeys"}},
        {"word initials beat a tight match inside a word", "ik", {"Install key", "pink"}},
        {"camel-case hump beats inner letter", "fi", {"licenseFile", "lifting"}},
        {"shorter gap wins", "ac", {"abc", "abbbbbc"}},
        {"whole word beats split word", "exit", {"Exit", "Ex it"}},
        {"prefix beats later word", "un", {"Uninstall", "Release and uninstall"}},
    };
    for (const auto& c : cases) {
        // Feed the texts in reverse so a stable sort cannot pass by accident.
        std::vector<std::string> reversed(c.best_first.rbegin(), c.best_first.rend());
        const auto order = rank_matches(c.pattern, reversed);
        std::vector<std::string> ranked;
        ranked.reserve(order.size());
        for (const auto i : order) ranked.push_back(reversed[i]);
        EXPECT_EQ(ranked, c.best_first) << c.what;
    }
}

TEST(TermFuzzy, ranking_drops_non_matches_and_keeps_order_among_equals) {
    const std::vector<std::string> texts = {"Cancel", "Install key", "Install file", "Uninstall"};
    EXPECT_EQ(rank_matches("", texts), (std::vector<std::size_t>{0, 1, 2, 3}));
    // "Install key" and "Install file" score the same for "inst": listing order decides.
    EXPECT_EQ(rank_matches("inst", texts), (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(rank_matches("zzz", texts), std::vector<std::size_t>{});
}

}  // namespace
}  // namespace dorv::term
