#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorv/term/list_model.hpp"

namespace dorv::term {
namespace {

std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) texts.push_back("option " + std::to_string(i));
    return texts;
}

std::vector<std::size_t> page_of(const ListModel& model) {
    const auto page = model.page();
    return {page.begin(), page.end()};
}

TEST(TermListModel, page_scrolls_to_keep_the_cursor_in_view) {
    ListModel model(numbered(10), 7, 0);
    EXPECT_EQ(page_of(model), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    for (int i = 0; i < 6; ++i) model.move_down();
    EXPECT_EQ(model.current(), 6u);
    EXPECT_EQ(page_of(model).front(), 0u);  // still on the first page
    model.move_down();
    EXPECT_EQ(model.current(), 7u);
    EXPECT_EQ(page_of(model), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
    model.move_up();
    model.move_up();
    EXPECT_EQ(page_of(model).front(), 1u);  // moving up inside the page does not scroll
}

TEST(TermListModel, up_and_down_wrap_around) {
    ListModel model(numbered(10), 7, 0);
    model.move_up();
    EXPECT_EQ(model.current(), 9u);
    EXPECT_EQ(page_of(model), (std::vector<std::size_t>{3, 4, 5, 6, 7, 8, 9}));
    model.move_down();
    EXPECT_EQ(model.current(), 0u);
    EXPECT_EQ(page_of(model).front(), 0u);
}

TEST(TermListModel, page_keys_stop_at_the_ends) {
    ListModel model(numbered(10), 7, 0);
    model.page_down();
    EXPECT_EQ(model.current(), 7u);
    model.page_down();
    EXPECT_EQ(model.current(), 9u);
    model.page_up();
    EXPECT_EQ(model.current(), 2u);
    model.page_up();
    EXPECT_EQ(model.current(), 0u);
}

TEST(TermListModel, starting_cursor_is_shown_on_the_first_page) {
    ListModel model(numbered(10), 7, 8);
    EXPECT_EQ(model.current(), 8u);
    EXPECT_EQ(page_of(model), (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 8}));
    ListModel short_list(numbered(3), 7, 2);
    EXPECT_EQ(page_of(short_list), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(TermListModel, filter_ranks_visible_text_and_resets_the_cursor) {
    ListModel model({"Install key", "\x1b[2mUninstall (no license installed)\x1b[0m", "Install file", "Cancel"}, 7, 3);
    model.set_filter("file");
    EXPECT_EQ(page_of(model), (std::vector<std::size_t>{2}));
    EXPECT_EQ(model.current(), 2u);

    model.set_filter("2m");  // the dim sequence is not text the user sees
    EXPECT_EQ(model.match_count(), 0u);
    EXPECT_EQ(model.current(), std::nullopt);
    model.move_down();  // harmless with nothing to move over
    EXPECT_TRUE(model.page().empty());

    model.set_filter("license");
    EXPECT_EQ(model.current(), 1u);

    model.set_filter("");
    EXPECT_EQ(page_of(model), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(model.current(), 0u);
}

}  // namespace
}  // namespace dorv::term
