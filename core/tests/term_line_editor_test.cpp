#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dorv/term/line_editor.hpp"

namespace dorv::term {
namespace {

// Keys as a compact script: plain characters are typed, '<' '>' are Left and
// Right, '^' '$' Home and End, '#' Backspace, '~' Delete.
constexpr std::pair<char, KeyCode> script_keys[] = {
    {'<', KeyCode::Left}, {'>', KeyCode::Right},     {'^', KeyCode::Home},
    {'$', KeyCode::End},  {'#', KeyCode::Backspace}, {'~', KeyCode::Delete},
};

std::vector<Key> script(std::string_view keys) {
    std::vector<Key> out;
    for (std::size_t i = 0; i < keys.size();) {
        const auto* named = std::ranges::find(script_keys, keys[i], &std::pair<char, KeyCode>::first);
        if (named != std::ranges::end(script_keys)) {
            out.push_back(Key{named->second, {}});
            ++i;
            continue;
        }
        // One UTF-8 character.
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(keys[i]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        out.push_back(Key{KeyCode::Character, std::string(keys.substr(i, length))});
        i += length;
    }
    return out;
}

TEST(TermLineEditor, edits_at_the_cursor) {
    struct Case {
        const char* initial;
        const char* keys;
        const char* text;
        std::size_t cursor;
    };
    // clang-format off
    const Case cases[] = {
        {"", "abc", "abc", 3},
        {"", "abc<<X", "aXbc", 2},
        {"", "abc^X$Y", "XabcY", 5},
        {"", "abc#", "ab", 2},
        {"", "abc<<#", "bc", 0},
        {"", "abc^~", "bc", 0},
        {"", "abc~", "abc", 3},           // delete at the end does nothing
        {"", "abc^#", "abc", 0},          // backspace at the start does nothing
        {"", "ab<<<<>>>>", "ab", 2},      // the cursor stops at both ends
        {"key", "#X", "keX", 3},          // initial text, cursor at its end
        {"", "é日😀<#", "é😀", 2},        // whole code points, never bytes
        {"", "é日😀^>~", "é😀", 2},
        {"", "日<Z", "Z日", 1},
    };
    // clang-format on
    for (const auto& c : cases) {
        LineEditor editor{std::string(c.initial)};
        for (const auto& key : script(c.keys)) editor.apply(key);
        EXPECT_EQ(editor.text(), c.text) << c.keys;
        EXPECT_EQ(editor.cursor(), c.cursor) << c.keys;
    }
}

TEST(TermLineEditor, reports_only_changes_of_the_text) {
    LineEditor editor;
    EXPECT_TRUE(editor.apply(Key{KeyCode::Character, "a"}));
    EXPECT_FALSE(editor.apply(Key{KeyCode::Left, {}}));
    EXPECT_FALSE(editor.apply(Key{KeyCode::Backspace, {}}));  // nothing before the cursor
    EXPECT_FALSE(editor.apply(Key{KeyCode::Up, {}}));
    EXPECT_TRUE(editor.apply(Key{KeyCode::Delete, {}}));
    EXPECT_EQ(editor.text(), "");
}

}  // namespace
}  // namespace dorv::term
