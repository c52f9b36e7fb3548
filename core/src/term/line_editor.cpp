#include "dorv/term/line_editor.hpp"

#include "dorv/base/unicode.hpp"

namespace dorv::term {

LineEditor::LineEditor(std::string text) : text_(std::move(text)), cursor_(text_.size()) {}

bool LineEditor::apply(const Key& key) {
    switch (key.code) {
        case KeyCode::Character:
            text_.insert(cursor_, key.text);
            cursor_ += key.text.size();
            return !key.text.empty();
        case KeyCode::Backspace: {
            if (cursor_ == 0) return false;
            const std::size_t start = previous_boundary(text_, cursor_);
            text_.erase(start, cursor_ - start);
            cursor_ = start;
            return true;
        }
        case KeyCode::Delete: {
            if (cursor_ == text_.size()) return false;
            text_.erase(cursor_, next_boundary(text_, cursor_) - cursor_);
            return true;
        }
        case KeyCode::Left:
            cursor_ = previous_boundary(text_, cursor_);
            return false;
        case KeyCode::Right:
            cursor_ = next_boundary(text_, cursor_);
            return false;
        case KeyCode::Home:
            cursor_ = 0;
            return false;
        case KeyCode::End:
            cursor_ = text_.size();
            return false;
        default:
            return false;
    }
}

void LineEditor::clear() {
    text_.clear();
    cursor_ = 0;
}

}  // namespace dorv::term
