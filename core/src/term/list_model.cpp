#include "dorv/term/list_model.hpp"

#include <algorithm>
#include <numeric>

#include "dorv/term/ansi.hpp"
#include "dorv/term/fuzzy.hpp"

namespace dorv::term {

ListModel::ListModel(std::vector<std::string> texts, std::size_t page_size, std::size_t cursor)
    : texts_(std::move(texts)), page_size_(std::max<std::size_t>(page_size, 1)) {
    visible_texts_.reserve(texts_.size());
    for (const auto& text : texts_) visible_texts_.push_back(strip_ansi(text));
    matches_.resize(texts_.size());
    // NOLINTNEXTLINE(modernize-use-ranges): std::ranges::iota arrives with GCC 13
    std::iota(matches_.begin(), matches_.end(), std::size_t{0});
    if (!matches_.empty()) move_to(std::min(cursor, matches_.size() - 1));
}

void ListModel::set_filter(std::string_view pattern) {
    matches_ = rank_matches(pattern, visible_texts_);
    cursor_ = 0;
    offset_ = 0;
}

void ListModel::move_to(std::size_t position) {
    cursor_ = position;
    if (cursor_ < offset_) offset_ = cursor_;
    if (cursor_ >= offset_ + page_size_) offset_ = cursor_ + 1 - page_size_;
}

void ListModel::move_up() {
    if (matches_.empty()) return;
    move_to(cursor_ == 0 ? matches_.size() - 1 : cursor_ - 1);
}

void ListModel::move_down() {
    if (matches_.empty()) return;
    move_to(cursor_ + 1 == matches_.size() ? 0 : cursor_ + 1);
}

void ListModel::page_up() {
    if (matches_.empty()) return;
    move_to(cursor_ > page_size_ ? cursor_ - page_size_ : 0);
}

void ListModel::page_down() {
    if (matches_.empty()) return;
    move_to(std::min(cursor_ + page_size_, matches_.size() - 1));
}

std::optional<std::size_t> ListModel::current() const {
    if (matches_.empty()) return std::nullopt;
    return matches_[cursor_];
}

std::span<const std::size_t> ListModel::page() const {
    const std::size_t count = std::min(page_size_, matches_.size() - offset_);
    return std::span<const std::size_t>(matches_).subspan(offset_, count);
}

}  // namespace dorv::term
