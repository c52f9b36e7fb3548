#include "utils.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_docs.hpp"
#include "binding.hpp"
#include "dorv/machine/fingerprint.hpp"
#include "dorv/machine/machine_payload.hpp"
#include "dorv/signing/signing.hpp"
#include "dorv/term/output.hpp"
#include "entry_point.hpp"

namespace qlm {
namespace {

// The submodule's state: the main module, whose state holds the exception
// classes. Its functions are bound to the submodule, so their self leads here.
struct UtilsState {
    PyObject* main_module;
};

UtilsState* utils_state(PyObject* utils) { return static_cast<UtilsState*>(PyModule_GetState(utils)); }

// Raises `error` with the main module's classes; nullptr.
PyObject* raise_error(PyObject* utils, const dorv::CoreError& error) {
    const UtilsState* state = utils_state(utils);
    if (state == nullptr || state->main_module == nullptr) {
        PyErr_SetString(PyExc_SystemError, "quellfern_license_manager.utils has been cleared");
        return nullptr;
    }
    return raise_core_error(module_state(state->main_module), error);
}

int traverse_utils(PyObject* utils, visitproc visit, void* arg) {
    if (UtilsState* state = utils_state(utils)) Py_VISIT(state->main_module);
    return 0;
}

int clear_utils(PyObject* utils) {
    if (UtilsState* state = utils_state(utils)) Py_CLEAR(state->main_module);
    return 0;
}

void free_utils(void* utils) { clear_utils(static_cast<PyObject*>(utils)); }

PyObject* get_fingerprint(PyObject* utils, PyObject*) {
    auto fingerprint = without_gil([] { return dorv::get_machine_id(); });
    if (!fingerprint) return nullptr;
    if (!*fingerprint) return raise_error(utils, fingerprint->error());
    return to_python_text(**fingerprint);
}

PyObject* get_machine_payload(PyObject* utils, PyObject*) {
    // The public address comes from a lookup service.
    auto payload = without_gil([] { return dorv::machine_payload(interrupt_requested); });
    if (!payload) return nullptr;
    if (!*payload) return raise_error(utils, payload->error());
    return to_python_dict(dorv::machine_payload_dict(**payload));
}

PyObject* is_terminal(PyObject*, PyObject*) {
    // Standard output is looked at only when standard input is a terminal.
    // A console on Windows: the null device is a character device but no terminal.
    return PyBool_FromLong(dorv::term::is_terminal(0) && dorv::term::is_terminal(1));
}

// body and secret: bytes or a subclass. str and bytearray are refused on purpose
// (text has no single byte form; a bytearray may change while it is read).
std::optional<std::string> bytes_argument(const char* function, const char* name, PyObject* value) {
    if (PyUnicode_Check(value) || PyByteArray_Check(value)) {
        PyRef type(type_name(value));
        if (!type) return std::nullopt;
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be bytes: a %U cannot be converted to bytes", function,
                     name, type.get());
        return std::nullopt;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    // The size is taken along with the pointer, so zero bytes inside the value survive: b"a\0b"
    // gives a string of 3 bytes. The result is a copy and does not depend on the Python object
    // afterwards.
    if (!PyBytes_Check(value) || PyBytes_AsStringAndSize(value, &data, &size) != 0) {
        PyErr_Clear();
        raise_wrong_type(function, name, "bytes", value);
        return std::nullopt;
    }
    return std::string(data, static_cast<std::size_t>(size));
}

// components: any sequence of str. A str is itself a sequence of str, so it is
// refused by name rather than split into one-character components.
std::optional<std::vector<std::string>> components_argument(const char* function, const char* name, PyObject* value) {
    if (PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a sequence of str: a str cannot be taken as a list",
                     function, name);
        return std::nullopt;
    }
    // A non-sequence and a failing __len__ both end up as -1. The second leaves an exception
    // pending, which is cleared below so that the caller sees one uniform TypeError. An empty
    // sequence is accepted and gives an empty vector.
    Py_ssize_t count = PySequence_Check(value) ? PySequence_Size(value) : -1;
    if (count < 0) {
        PyErr_Clear();
        raise_wrong_type(function, name, "a sequence of str", value);
        return std::nullopt;
    }
    std::vector<std::string> components;
    components.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(value, i));
        if (!item) return std::nullopt;
        // Items are checked one by one because the sequence test says nothing about them: b"ab"
        // passes it with a count of 2, then fails here at item 0, which is an int. The reported
        // position counts from zero.
        if (!PyUnicode_Check(item.get())) {
            PyRef type(type_name(item.get()));
            if (!type) return std::nullopt;
            PyErr_Format(PyExc_TypeError, "%s() argument '%s' must hold only str, not %U (item %zd)", function, name,
                         type.get(), i);
            return std::nullopt;
        }
        auto text = text_argument(function, name, item.get());
        if (!text) return std::nullopt;
        components.push_back(std::move(*text));
    }
    return components;
}

// Optional keyword parameters: None (or not given) means absent.
std::optional<std::optional<std::string>> optional_text_argument(const char* function, const char* name,
                                                                 PyObject* value) {
    // The outer optional tells success from failure, the inner one a given text from an absent
    // one. Returning std::nullopt here instead would signal an error with no exception set.
    if (value == nullptr || value == Py_None) return std::optional<std::string>();
    auto text = text_argument(function, name, value);
    if (!text) return std::nullopt;
    return text;
}

// created and expires: an int (or an object usable as one) within the signed 64-bit
// range. bool is refused although Python counts it as an int: True is no time.
std::optional<std::optional<std::int64_t>> optional_int64_argument(const char* function, const char* name,
                                                                   PyObject* value) {
    if (value == nullptr || value == Py_None) return std::optional<std::int64_t>();
    if (PyBool_Check(value) || !PyIndex_Check(value)) {
        raise_wrong_type(function, name, "int or None", value);
        return std::nullopt;
    }
    // PyNumber_Index turns an object with __index__ into a real int, and an exception raised by
    // that method passes through unchanged.
    PyRef number(PyNumber_Index(value));
    if (!number) return std::nullopt;
    int overflow = 0;
    long long converted = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    // Overflow is tested first because it also returns -1 but sets no exception:
    // 9223372036854775808 arrives here as -1 with overflow 1. A plain -1 is a valid value, so the
    // later test needs PyErr_Occurred to tell it from an error.
    if (overflow != 0) {
        PyErr_Format(PyExc_OverflowError, "%s() argument '%s' is outside the signed 64-bit range", function, name);
        return std::nullopt;
    }
    if (converted == -1 && PyErr_Occurred()) return std::nullopt;
    return std::optional<std::int64_t>(static_cast<std::int64_t>(converted));
}

PyObject* signature_headers(PyObject* utils, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("signature_headers", args, kwargs,
                                       {{"method"},
                                        {"url"},
                                        {"body"},
                                        {"secret"},
                                        {"components"},
                                        {"key_id", true, false},
                                        {"created", true, false},
                                        {"expires", true, false},
                                        {"nonce", true, false},
                                        {"tag", true, false}},
                                       text_argument, text_argument, bytes_argument, bytes_argument,
                                       components_argument, optional_text_argument, optional_int64_argument,
                                       optional_int64_argument, optional_text_argument, optional_text_argument);
    if (!arguments) return nullptr;
    auto& [method, url, body, secret, components, key_id, created, expires, nonce, tag] = *arguments;
    const dorv::SignatureParameters parameters{std::move(key_id), created, expires, std::move(nonce), std::move(tag)};

    auto fields = dorv::signature_headers(method, url, body, secret, components, parameters);
    if (!fields) return raise_error(utils, fields.error());
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const dorv::HeaderField& field : *fields) {
        PyRef name(to_python_text(field.name));
        PyRef value(to_python_text(field.value));
        if (!name || !value) return nullptr;
        PyRef pair(PyTuple_Pack(2, name.get(), value.get()));
        if (!pair || PyList_Append(list.get(), pair.get()) != 0) return nullptr;
    }
    return list.release();
}

// In the order they join the submodule's __all__.
PyMethodDef utils_functions[] = {
    method<get_fingerprint>("get_fingerprint", api_doc::utils_get_fingerprint),
    method<get_machine_payload>("get_machine_payload", api_doc::utils_get_machine_payload),
    method<is_terminal>("is_terminal", api_doc::utils_is_terminal),
    method<signature_headers>("signature_headers", api_doc::utils_signature_headers),
    method_end,
};

int exec_utils(PyObject* module) { return add_functions(module, utils_functions) ? 0 : -1; }

PyModuleDef utils_def = module_definition<UtilsState>("quellfern_license_manager.utils", module_slots<exec_utils>(),
                                                      traverse_utils, clear_utils, free_utils);

}  // namespace

PyModuleDef* utils_module_def() { return &utils_def; }

void set_utils_main_module(PyObject* utils, PyObject* main_module) {
    utils_state(utils)->main_module = Py_NewRef(main_module);
}

}  // namespace qlm
