// The tree of features a Devolens licence carries in a data object.
#include "dorv/providers/devolens/devolens.hpp"

namespace dorv::devolens {
namespace {

// Appends the paths of `items` under `prefix`; false for an item of another shape.
bool collect(const Json& items, const std::string& prefix, std::vector<std::string>& paths) {
    if (!items.is_array()) return false;
    for (const auto& item : items) {
        const Json* name = &item;
        const Json* children = nullptr;
        if (item.is_array()) {
            if (item.size() != 2) return false;
            name = &item[0];
            children = &item[1];
        }
        if (!name->is_string() || name->get_ref<const std::string&>().empty()) return false;
        std::string path = prefix + name->get<std::string>();
        paths.push_back(path);
        if (children != nullptr && !collect(*children, path + ".", paths)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> feature_tree_paths(std::string_view text) {
    auto tree = parse_json_document(text);
    std::vector<std::string> paths;
    if (!tree || !collect(*tree, "", paths)) return {};
    return paths;
}

}  // namespace dorv::devolens
