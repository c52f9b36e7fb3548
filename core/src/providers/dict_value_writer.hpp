// The DictWriter that builds the dictionary tree itself, for formats that
// write their dictionary as events and are asked for the tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dorv/base/dict_value.hpp"
#include "dorv/base/tree_builder.hpp"
#include "dorv/providers/dict_writer.hpp"

namespace dorv {

// Builds the DictValue tree from the events.
class DictValueWriter final : public DictWriter {
public:
    void begin_object() override { tree_.open(DictValue::object()); }
    void end_object() override { tree_.close(); }
    void begin_array() override { tree_.open(DictValue::array()); }
    void end_array() override { tree_.close(); }
    void key(std::string_view name) override { tree_.key(name); }
    void string(std::string_view text) override { tree_.put(DictValue(std::string(text))); }
    void signed_integer(std::int64_t number) override { tree_.put(DictValue(number)); }
    void unsigned_integer(std::uint64_t number) override { tree_.put(DictValue(number)); }
    void floating(double number) override { tree_.put(DictValue(number)); }
    void boolean(bool value) override { tree_.put(DictValue(value)); }
    void null() override { tree_.put(DictValue(nullptr)); }
    void big_integer(std::string_view digits) override;

    [[nodiscard]] DictValue take() { return tree_.take(); }

private:
    TreeBuilder<DictValue> tree_;
};

}  // namespace dorv
