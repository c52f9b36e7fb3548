// Building a JSON tree from its values in document order, as a reader or a
// writer of events hands them over: a container is opened, filled and closed,
// and inside an object each value follows the name it is stored under.
#pragma once

#include <utility>
#include <vector>

namespace dorv {

// AnyJson is one of nlohmann's JSON types.
template <typename AnyJson>
class TreeBuilder {
public:
    using string_t = typename AnyJson::string_t;

    // A scalar, where the document is at.
    void put(AnyJson&& value) { place(std::move(value)); }
    // A container that the next values go into, until close().
    void open(AnyJson&& container) {
        // Only elements of the innermost container are added, so the pointers to
        // the open containers stay valid.
        open_.push_back(place(std::move(container)));
    }
    void close() { open_.pop_back(); }
    // The name the next value is stored under in the innermost object.
    template <typename Name>
    void key(Name&& name) {
        key_ = std::forward<Name>(name);
    }

    // How many containers are open.
    [[nodiscard]] std::size_t depth() const { return open_.size(); }
    // The innermost open container; there must be one.
    [[nodiscard]] const AnyJson& innermost() const { return *open_.back(); }
    [[nodiscard]] AnyJson take() { return std::move(root_); }

private:
    // Puts a value at the root, as the next element of the innermost array, or
    // as the member whose name came last.
    AnyJson* place(AnyJson&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        AnyJson& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        AnyJson& slot = container[std::move(key_)];
        slot = std::move(value);
        return &slot;
    }

    AnyJson root_;
    std::vector<AnyJson*> open_;
    string_t key_;
};

}  // namespace dorv
