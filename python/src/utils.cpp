#include "utils.hpp"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "binding.hpp"
#include "dorv/machine/fingerprint.hpp"
#include "dorv/machine/machine_payload.hpp"
#include "dorv/signing/signing.hpp"

namespace qlm {
namespace {

PyObject* get_fingerprint(PyObject*, PyObject*) {
    auto fingerprint = without_gil([] { return dorv::get_machine_id(); });
    if (!fingerprint) return nullptr;
    if (!*fingerprint) return raise_core_error(fingerprint->error());
    return to_python_text(**fingerprint);
}

PyObject* get_machine_payload(PyObject*, PyObject*) {
    // The public address comes from a lookup service.
    auto payload = without_gil([] { return dorv::machine_payload(interrupt_requested); });
    if (!payload) return nullptr;
    if (!*payload) return raise_core_error(payload->error());
    return to_python_dict(dorv::machine_payload_dict(**payload));
}

PyObject* is_terminal(PyObject*, PyObject*) {
    // Standard output is looked at only when standard input is a terminal.
    return PyBool_FromLong(::isatty(0) == 1 && ::isatty(1) == 1);
}

// body and secret: bytes or a subclass. str and bytearray are refused on purpose
// (text has no single byte form; a bytearray may change while it is read).
std::optional<std::string> bytes_argument(const char* name, PyObject* value) {
    if (PyUnicode_Check(value) || PyByteArray_Check(value)) {
        PyRef type_name(PyType_GetName(Py_TYPE(value)));
        PyErr_Format(PyExc_TypeError,
                     "signature_headers() argument '%s' must be bytes: a %U cannot be converted to bytes", name,
                     type_name ? type_name.get() : Py_None);
        return std::nullopt;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyBytes_Check(value) || PyBytes_AsStringAndSize(value, &data, &size) != 0) {
        PyErr_Clear();
        PyRef type_name(PyType_GetName(Py_TYPE(value)));
        PyErr_Format(PyExc_TypeError, "signature_headers() argument '%s' must be bytes, not %U", name,
                     type_name ? type_name.get() : Py_None);
        return std::nullopt;
    }
    return std::string(data, static_cast<std::size_t>(size));
}

// components: any sequence of str. A str is itself a sequence of str, so it is
// refused by name rather than split into one-character components.
std::optional<std::vector<std::string>> components_argument(PyObject* value) {
    if (PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError,
                        "signature_headers() argument 'components' must be a sequence of str: a str cannot be taken "
                        "as a list");
        return std::nullopt;
    }
    Py_ssize_t count = PySequence_Check(value) ? PySequence_Size(value) : -1;
    if (count < 0) {
        PyErr_Clear();
        PyRef type_name(PyType_GetName(Py_TYPE(value)));
        PyErr_Format(PyExc_TypeError, "signature_headers() argument 'components' must be a sequence of str, not %U",
                     type_name ? type_name.get() : Py_None);
        return std::nullopt;
    }
    std::vector<std::string> components;
    components.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(value, i));
        if (!item) return std::nullopt;
        if (!PyUnicode_Check(item.get())) {
            PyRef type_name(PyType_GetName(Py_TYPE(item.get())));
            PyErr_Format(PyExc_TypeError,
                         "signature_headers() argument 'components' must hold only str, not %U (item %zd)",
                         type_name ? type_name.get() : Py_None, i);
            return std::nullopt;
        }
        auto text = text_argument("signature_headers", "components", item.get());
        if (!text) return std::nullopt;
        components.push_back(std::move(*text));
    }
    return components;
}

// Optional keyword parameters: None (or not given) means absent.
bool optional_text_argument(const char* name, PyObject* value, std::optional<std::string>& out) {
    if (value == nullptr || value == Py_None) return true;
    out = text_argument("signature_headers", name, value);
    return out.has_value();
}

// created and expires: an int (or an object usable as one) within the signed 64-bit
// range. bool is refused although Python counts it as an int: True is no time.
bool optional_int64_argument(const char* name, PyObject* value, std::optional<std::int64_t>& out) {
    if (value == nullptr || value == Py_None) return true;
    if (PyBool_Check(value) || !PyIndex_Check(value)) {
        PyRef type_name(PyType_GetName(Py_TYPE(value)));
        PyErr_Format(PyExc_TypeError, "signature_headers() argument '%s' must be int or None, not %U", name,
                     type_name ? type_name.get() : Py_None);
        return false;
    }
    PyRef number(PyNumber_Index(value));
    if (!number) return false;
    int overflow = 0;
    long long converted = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (overflow != 0) {
        PyErr_Format(PyExc_OverflowError, "signature_headers() argument '%s' is outside the signed 64-bit range", name);
        return false;
    }
    if (converted == -1 && PyErr_Occurred()) return false;
    out = static_cast<std::int64_t>(converted);
    return true;
}

PyObject* signature_headers(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* values[10];
    if (!parse_arguments("signature_headers", args, kwargs,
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
                         values)) {
        return nullptr;
    }
    // Converted in parameter order, so the first wrong argument is the one reported.
    auto method = text_argument("signature_headers", "method", values[0]);
    if (!method) return nullptr;
    auto url = text_argument("signature_headers", "url", values[1]);
    if (!url) return nullptr;
    auto body = bytes_argument("body", values[2]);
    if (!body) return nullptr;
    auto secret = bytes_argument("secret", values[3]);
    if (!secret) return nullptr;
    auto components = components_argument(values[4]);
    if (!components) return nullptr;
    dorv::SignatureParameters parameters;
    if (!optional_text_argument("key_id", values[5], parameters.key_id) ||
        !optional_int64_argument("created", values[6], parameters.created) ||
        !optional_int64_argument("expires", values[7], parameters.expires) ||
        !optional_text_argument("nonce", values[8], parameters.nonce) ||
        !optional_text_argument("tag", values[9], parameters.tag)) {
        return nullptr;
    }

    auto fields = dorv::signature_headers(*method, *url, *body, *secret, *components, parameters);
    if (!fields) return raise_core_error(fields.error());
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
    {"get_fingerprint", get_fingerprint, METH_NOARGS, "get_fingerprint()\n--\n\n"},
    {"get_machine_payload", get_machine_payload, METH_NOARGS, "get_machine_payload()\n--\n\n"},
    {"is_terminal", is_terminal, METH_NOARGS,
     "is_terminal()\n--\n\n"
     "True when both standard input and standard output are connected to a terminal. Call it before building a "
     "LicenseMenu, whose run() assumes an interactive terminal."},
    {"signature_headers", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(signature_headers)),
     METH_VARARGS | METH_KEYWORDS,
     "signature_headers(method, url, body, secret, components, *, key_id=None, created=None, expires=None, "
     "nonce=None, tag=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

int exec_utils(PyObject* module) {
    PyRef all(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return -1;
    // Bound to the submodule, so that __module__ names it.
    PyRef module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef* def = utils_functions; def->ml_name != nullptr; ++def) {
        PyRef function(PyCFunction_NewEx(def, module, module_name.get()));
        PyRef name(PyUnicode_FromString(def->ml_name));
        if (!function || !name || PyList_Append(all.get(), name.get()) != 0 ||
            PyObject_SetAttrString(module, def->ml_name, function.get()) != 0) {
            return -1;
        }
    }
    return 0;
}

PyModuleDef_Slot utils_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_utils)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef utils_def = {
    PyModuleDef_HEAD_INIT, "quellfern_license_manager.utils", "", 0, nullptr, utils_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyModuleDef* utils_module_def() { return &utils_def; }

}  // namespace qlm
