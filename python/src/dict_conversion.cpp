// The core's dictionaries (DictValue) as Python dicts, lists and scalars.
#include "binding.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/providers/license_dict.hpp"

namespace qlm {

DictKeys::~DictKeys() {
    for (auto& [text, object] : made_) Py_DECREF(object);
}

PyObject* DictKeys::key(std::string_view text) {
    if (auto found = made_.find(text); found != made_.end()) return found->second;
    PyObject* made = to_python_text(text);
    if (made == nullptr) return nullptr;
    made_.emplace(std::string(text), made);
    return made;
}

// One call per level: dictionaries come from documents the core's readers
// read, which never nest deeper than dorv::max_json_depth.
PyObject* to_python_dict(const dorv::DictValue& value, DictKeys& keys) {
    switch (value.type()) {
        case dorv::DictValue::value_t::object: {
            PyRef dict(PyDict_New());
            if (!dict) return nullptr;
            for (const auto& [key, member] : value.items()) {
                PyRef converted(to_python_dict(member, keys));
                if (!converted) return nullptr;
                PyObject* name = keys.key(key);
                if (name == nullptr || PyDict_SetItem(dict.get(), name, converted.get()) != 0) return nullptr;
            }
            return dict.release();
        }
        case dorv::DictValue::value_t::array: {
            PyRef list(PyList_New(static_cast<Py_ssize_t>(value.size())));
            if (!list) return nullptr;
            Py_ssize_t index = 0;
            for (const auto& element : value) {
                PyObject* converted = to_python_dict(element, keys);
                if (converted == nullptr) return nullptr;
                PyList_SetItem(list.get(), index++, converted);  // steals the reference
            }
            return list.release();
        }
        case dorv::DictValue::value_t::boolean:
            return PyBool_FromLong(value.get<bool>());
        case dorv::DictValue::value_t::number_integer:
            return PyLong_FromLongLong(value.get<std::int64_t>());
        case dorv::DictValue::value_t::number_unsigned:
            return PyLong_FromUnsignedLongLong(value.get<std::uint64_t>());
        case dorv::DictValue::value_t::number_float:
            return PyFloat_FromDouble(value.get<double>());
        case dorv::DictValue::value_t::string:
            return to_python_text(value.get_ref<const std::string&>());
        case dorv::DictValue::value_t::binary:
            if (auto digits = dorv::exact_integer_text(value)) {
                // At most 309 digits (the reader refuses numbers past the range of
                // a double), well within what Python converts.
                const std::string text(*digits);
                return PyLong_FromString(text.c_str(), nullptr, 10);
            }
            Py_RETURN_NONE;
        default:
            Py_RETURN_NONE;
    }
}

PyObject* to_python_dict(const dorv::DictValue& value) {
    DictKeys keys;
    return to_python_dict(value, keys);
}

namespace {

// Builds the Python objects straight from a record's events. After the first
// failure (an exception is then set) the remaining events are ignored.
class PythonDictWriter final : public dorv::DictWriter {
public:
    explicit PythonDictWriter(DictKeys& keys) : keys_(keys) {}

    void begin_object() override { open(PyDict_New()); }
    void end_object() override { close(); }
    void begin_array() override { open(PyList_New(0)); }
    void end_array() override { close(); }
    void key(std::string_view name) override {
        if (failed_) return;
        key_ = keys_.key(name);
        if (key_ == nullptr) failed_ = true;
    }
    void string(std::string_view text) override { put(to_python_text(text)); }
    void signed_integer(std::int64_t number) override { put(PyLong_FromLongLong(number)); }
    void unsigned_integer(std::uint64_t number) override { put(PyLong_FromUnsignedLongLong(number)); }
    void floating(double number) override { put(PyFloat_FromDouble(number)); }
    void boolean(bool value) override { put(PyBool_FromLong(value)); }
    void null() override { put(Py_NewRef(Py_None)); }
    void big_integer(std::string_view digits) override {
        const std::string text(digits);
        put(PyLong_FromString(text.c_str(), nullptr, 10));
    }

    // The finished value, or nullptr with an exception set.
    PyObject* take() {
        if (failed_ || !root_) return nullptr;
        return root_.release();
    }

private:
    // Adds a new value where the dictionary is at; false when that failed.
    bool put(PyObject* made) {
        PyRef value(made);
        if (failed_) return false;
        if (!value) {
            failed_ = true;
            return false;
        }
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        PyObject* container = open_.back();
        const int status = PyList_Check(container) ? PyList_Append(container, value.get())
                                                   : PyDict_SetItem(container, key_, value.get());
        if (status != 0) failed_ = true;
        return !failed_;
    }

    void open(PyObject* made) {
        PyObject* container = made;  // borrowed from its parent (or root_) once put
        if (put(made)) open_.push_back(container);
    }

    void close() {
        if (!failed_) open_.pop_back();
    }

    DictKeys& keys_;
    PyRef root_;
    std::vector<PyObject*> open_;
    PyObject* key_ = nullptr;
    bool failed_ = false;
};

}  // namespace

PyObject* license_dict(const dorv::LicenseData& data, DictKeys& keys) {
    PythonDictWriter writer(keys);
    dorv::write_license_dict(data, writer);
    return writer.take();
}

}  // namespace qlm
