/*
 * Implements the helpers the binding's classes and functions share. Arguments arriving as a tuple
 * and dict or as a vector go through thin adapters into one binding template, which fills an array
 * of borrowed references that the converters then turn into C++ values or a TypeError. On the way
 * out, text, paths and instants become new Python objects, and a core error becomes an exception
 * instance carrying kind, code and status. Failures follow the C API's convention: nullptr, false
 * or an empty optional comes back with a Python exception set, which the caller passes on. Apart
 * from interrupt_requested, which takes the interpreter lock itself, the functions that touch
 * Python objects need it held by the caller.
 */
#include <fmt/format.h>

#include <string>

#include "binding.hpp"
#include "dorv/base/enum_names.hpp"
#include "dorv/base/json_reader.hpp"

namespace qlm {

// Dereferences the state without a check, so it is only for a module object whose state is
// allocated.
const ModuleState& module_state(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

const ModuleState* state_of_class(PyTypeObject* type) {
    PyObject* module = PyType_GetModule(type);  // borrowed
    if (module == nullptr) return nullptr;
    auto* state = static_cast<const ModuleState*>(PyModule_GetState(module));
    // PyModule_GetState may return null without raising anything, so an exception is set here to
    // keep the promise that nullptr comes with one.
    if (state == nullptr && PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_SystemError, "the class's module has no state");
    }
    return state;
}

namespace {

// The two ways arguments arrive, seen alike by bind_arguments.
struct TupleCall {
    TupleArguments call;
    [[nodiscard]] Py_ssize_t positional_count() const { return call.args != nullptr ? PyTuple_Size(call.args) : 0; }
    [[nodiscard]] PyObject* positional(Py_ssize_t index) const { return PyTuple_GetItem(call.args, index); }
    [[nodiscard]] Py_ssize_t keyword_count() const { return call.kwargs != nullptr ? PyDict_Size(call.kwargs) : 0; }
    // The value given under `name` (borrowed) into `value`, nullptr when none; false with an exception set.
    [[nodiscard]] bool by_name(const char* name, PyObject*& value) const {
        value = nullptr;
        if (call.kwargs == nullptr) return true;
        PyRef key(PyUnicode_FromString(name));
        if (!key) return false;
        // A null result means either an absent key or a failed lookup; only PyErr_Occurred tells
        // them apart. The value stays valid after `key` is released because the dict holds it.
        value = PyDict_GetItemWithError(call.kwargs, key.get());  // borrowed
        return value != nullptr || PyErr_Occurred() == nullptr;
    }
    // Calls visit(name) for each keyword's name until it returns false.
    template <typename Visit>
    void each_keyword(Visit visit) const {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        // PyDict_Next lends its references and needs the dict unchanged during the walk, so
        // `visit` must not modify it.
        while (call.kwargs != nullptr && PyDict_Next(call.kwargs, &pos, &key, &value)) {
            if (!visit(key)) return;
        }
    }
};

struct VectorCall {
    VectorArguments call;
    [[nodiscard]] Py_ssize_t positional_count() const { return static_cast<Py_ssize_t>(call.nargs); }
    [[nodiscard]] PyObject* positional(Py_ssize_t index) const { return call.args[index]; }
    [[nodiscard]] Py_ssize_t keyword_count() const { return call.kwnames != nullptr ? PyTuple_Size(call.kwnames) : 0; }
    // Never fails, since comparing with an ASCII name raises nothing; the bool result only matches
    // TupleCall's form.
    [[nodiscard]] bool by_name(const char* name, PyObject*& value) const {
        value = nullptr;
        const Py_ssize_t count = keyword_count();
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (PyUnicode_CompareWithASCIIString(PyTuple_GetItem(call.kwnames, i), name) == 0) {
                // Keyword values follow the positional ones in the same array. For f(1, b=2),
                // nargs is 1 and kwnames is ('b',), so the value of b is args[1 + 0].
                value = call.args[call.nargs + static_cast<std::size_t>(i)];
                return true;
            }
        }
        return true;
    }
    template <typename Visit>
    void each_keyword(Visit visit) const {
        const Py_ssize_t count = keyword_count();
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (!visit(PyTuple_GetItem(call.kwnames, i))) return;
        }
    }
};

// Works in three steps: refuse surplus positional values, fill each parameter by position or name,
// then look for unknown keywords. `out` needs room for one entry per parameter, and its entries
// are borrowed from the call's arguments.
template <typename Call>
bool bind_arguments(const char* function, const Call& call, std::span<const Param> params, std::span<PyObject*> out) {
    std::size_t positional_allowed = 0;
    for (const Param& p : params) {
        // Counting stops at the first keyword-only parameter, so those must come last in `params`.
        // With config, key_or_file_contents and a keyword-only cache_config, two positional values
        // are allowed.
        if (p.keyword_only) break;
        ++positional_allowed;
    }
    const Py_ssize_t given = call.positional_count();
    if (static_cast<std::size_t>(given) > positional_allowed) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd were given", function,
                     positional_allowed, positional_allowed == 1 ? "" : "s", given);
        return false;
    }
    const bool keywords = call.keyword_count() > 0;
    std::size_t index = 0;
    for (const Param& p : params) {
        // The surplus check above keeps `given` within the positional parameters, so a
        // keyword-only one always starts as nullptr here.
        out[index] =
            index < static_cast<std::size_t>(given) ? call.positional(static_cast<Py_ssize_t>(index)) : nullptr;
        // Skipping the lookup when no keywords came saves the tuple form from making a str for
        // each parameter name.
        if (keywords) {
            PyObject* by_name = nullptr;
            if (!call.by_name(p.name, by_name)) return false;
            if (by_name != nullptr) {
                if (out[index] != nullptr) {
                    PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)", function,
                                 p.name, index + 1);
                    return false;
                }
                out[index] = by_name;
            }
        }
        // Tested only after both position and name were tried. An optional parameter stays
        // nullptr, which its converter has to accept.
        if (out[index] == nullptr && p.required) {
            if (p.keyword_only) {
                PyErr_Format(PyExc_TypeError, "%s() missing required keyword-only argument: '%s'", function, p.name);
            } else {
                PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, p.name,
                             index + 1);
            }
            return false;
        }
        ++index;
    }
    // Unknown keywords are looked for last, so a misspelt required one is reported as the missing
    // parameter, not as an unexpected keyword.
    bool all_known = true;
    call.each_keyword([&](PyObject* key) {
        bool known = false;
        // The name comparison needs a str, so a key of another type is never compared and counts
        // as unknown.
        if (PyUnicode_Check(key)) {
            for (const Param& p : params) {
                if (PyUnicode_CompareWithASCIIString(key, p.name) == 0) known = true;
            }
        }
        if (!known) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function, key);
            all_known = false;
        }
        // Returning false ends the walk at the first unknown keyword, so no further Python calls
        // are made with its TypeError pending.
        return known;
    });
    return all_known;
}

}  // namespace

bool parse_arguments(const char* function, TupleArguments call, std::span<const Param> params,
                     std::span<PyObject*> out) {
    return bind_arguments(function, TupleCall{call}, params, out);
}

bool parse_arguments(const char* function, VectorArguments call, std::span<const Param> params,
                     std::span<PyObject*> out) {
    return bind_arguments(function, VectorCall{call}, params, out);
}

// Keywords are checked first, so a call with both kinds of argument gets the keyword message.
bool no_arguments(const char* qualified, VectorArguments call) {
    if (call.kwnames != nullptr && PyTuple_Size(call.kwnames) > 0) {
        PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", qualified);
        return false;
    }
    if (call.nargs != 0) {
        PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", qualified,
                     static_cast<Py_ssize_t>(call.nargs));
        return false;
    }
    return true;
}

PyRef type_name(PyObject* value) { return PyRef(PyType_GetName(Py_TYPE(value))); }

PyObject* raise_wrong_type(const char* function, const char* name, const char* expected, PyObject* value) {
    PyRef type(type_name(value));
    if (!type) return nullptr;
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %U", function, name, expected, type.get());
    return nullptr;
}

// `value` must not be null, so this converter fits required parameters only; optional ones go
// through optional_text_argument.
std::optional<std::string> text_argument(const char* function, const char* name, PyObject* value) {
    if (!PyUnicode_Check(value)) {
        raise_wrong_type(function, name, "str", value);
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    // The buffer belongs to the str object, hence the copy. Taking the size keeps embedded null
    // characters, and a str with lone surrogates fails here with the encoding error set.
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) return std::nullopt;
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::optional<std::optional<std::string>> optional_text_argument(const char* function, const char* name,
                                                                 PyObject* value) {
    // This gives a filled outer optional holding an empty inner one, meaning success without a
    // text. Returning std::nullopt instead would signal a failure with no exception set.
    if (value == nullptr || value == Py_None) return std::optional<std::string>();
    std::optional<std::string> text = text_argument(function, name, value);
    // A failed conversion (its Python error set) is the outer none.
    if (!text) return std::nullopt;
    return std::optional<std::optional<std::string>>(std::in_place, std::move(text));
}

// Only real bool objects pass: 0, 1 and None are refused with a TypeError. True and False are
// single objects, so comparing the pointer is enough.
std::optional<bool> flag_argument(const char* function, const char* name, PyObject* value) {
    if (value == nullptr) return false;
    if (!PyBool_Check(value)) {
        raise_wrong_type(function, name, "bool", value);
        return std::nullopt;
    }
    return value == Py_True;
}

// `value` must not be null, as raise_wrong_type reads its type. No reference is added, so a caller
// that keeps the callable beyond the call must take its own.
std::optional<PyObject*> callback_argument(const char* function, const char* name, PyObject* value) {
    if (!PyCallable_Check(value)) {
        raise_wrong_type(function, name, "callable", value);
        return std::nullopt;
    }
    return value;
}

bool add_to_module(PyObject* module, const char* name, PyObject* value) {
    // Owning the value at once releases it on every early return, so callers can pass a freshly
    // made object without checking it first.
    PyRef owned(value);
    if (!owned) return false;
    PyRef all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only AttributeError means that __all__ does not exist yet; any other exception is a real
        // failure and is left set.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = PyRef(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return false;
    }
    PyRef text(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) != 0) return false;
    return PyObject_SetAttrString(module, name, owned.get()) == 0;
}

bool add_functions(PyObject* module, PyMethodDef* functions) {
    // Bound to the module, as PyModule_AddFunctions binds them, so that __module__ names it.
    PyRef module_name(PyModule_GetNameObject(module));
    if (!module_name) return false;
    for (PyMethodDef* def = functions; def->ml_name != nullptr; ++def) {
        // The module passed as self is what module_state later receives. A failed
        // PyCFunction_NewEx is caught by add_to_module's null check. The function objects keep
        // pointing at their rows, so the table must outlive them.
        if (!add_to_module(module, def->ml_name, PyCFunction_NewEx(def, module, module_name.get()))) return false;
    }
    return true;
}

bool interrupt_requested() {
    PyGILState_STATE gil = PyGILState_Ensure();
    // A pending exception is tested first, so signal handlers do not run on top of it. One raised
    // by a handler is left set, for without_gil to find once the wait ends.
    const bool requested = PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0;
    PyGILState_Release(gil);
    return requested;
}

namespace {

// LicenseError.kind by ErrorKind, in the order of its enumerators.
constexpr dorv::EnumNames<12> python_kind_names{"io",      "account_not_found", "format",    "json",
                                                "decode",  "not_found",         "network",   "service",
                                                "refused", "installation",      "cancelled", "internal"};
// Stops the build when the number of names and of kinds differ. A mere reordering of the
// enumerators is not noticed, so the names must be moved along with them.
static_assert(python_kind_names.size() == static_cast<std::size_t>(dorv::ErrorKind::Internal) + 1);

PyObject* optional_status(std::optional<std::uint16_t> status) {
    if (!status) Py_RETURN_NONE;
    return PyLong_FromLong(*status);
}

}  // namespace

// Builds the exception instance first, so that kind, code and status can be set on it before it is
// raised. If any step fails, that step's Python exception is left pending in place of the core
// error.
PyObject* raise_core_error(const ModuleState& state, const dorv::CoreError& error) {
    PyObject* type =
        error.kind() == dorv::ErrorKind::LicenseNotFound ? state.license_not_found_error : state.license_error;
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "the module's state has been cleared");
        return nullptr;
    }
    PyRef message(to_python_text(error.display()));
    if (!message) return nullptr;
    PyRef raised(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
    if (!raised) return nullptr;
    const std::string_view kind_name = dorv::enum_name(python_kind_names, error.kind(), "internal");
    PyRef kind(PyUnicode_FromStringAndSize(kind_name.data(), static_cast<Py_ssize_t>(kind_name.size())));
    PyRef code(to_python_optional_text(error.code()));
    PyRef status(optional_status(error.status()));
    if (!kind || !code || !status || PyObject_SetAttrString(raised.get(), "kind", kind.get()) != 0 ||
        PyObject_SetAttrString(raised.get(), "code", code.get()) != 0 ||
        PyObject_SetAttrString(raised.get(), "status", status.get()) != 0) {
        return nullptr;
    }
    // The instance already belongs to `type`, so it is raised as it is, attributes included. The
    // error indicator takes its own references, so `raised` may go out of scope.
    PyErr_SetObject(type, raised.get());
    return nullptr;
}

// Malformed UTF-8 becomes U+FFFD instead of raising, so a core message with stray bytes still
// reaches Python.
PyObject* to_python_text(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* to_python_path(std::string_view path) {
    return PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
}

PyObject* to_python_optional_text(const std::optional<std::string>& text) {
    if (!text) Py_RETURN_NONE;
    return to_python_text(*text);
}

PyObject* to_python_instant(dorv::Instant instant) {
    using namespace std::chrono;
    // Whole seconds and the microseconds after them (datetime's precision, the
    // nanoseconds cut off); the core's instants keep the seconds within 64 bits.
    const auto whole = floor<seconds>(instant);
    // Since floor rounds down, this part is never negative, even before 1970: -0.25 s splits into
    // -1 second and 750000 microseconds.
    const auto micros = duration_cast<microseconds>(instant - whole);
    const auto seconds_part = static_cast<long long>(whole.time_since_epoch().count());
    const auto micros_part = static_cast<long long>(micros.count());
    PyObject* timedelta = timedelta_type();
    if (timedelta == nullptr) return nullptr;
    // The arguments are days, seconds and microseconds, in timedelta's order. A value outside the
    // range of timedelta, or of datetime in the addition below, ends in an OverflowError and
    // nullptr.
    PyRef delta(PyObject_CallFunction(timedelta, "iLL", 0, seconds_part, micros_part));
    if (!delta) return nullptr;
    return PyNumber_Add(datetime_epoch(), delta.get());
}

PyObject* to_python_optional_instant(const std::optional<dorv::Instant>& instant) {
    if (!instant) Py_RETURN_NONE;
    return to_python_instant(*instant);
}

void free_instance(PyObject* self) {
    // The type is read before the memory goes, as `self` is invalid after free_fn. An instance of
    // a heap type holds a reference to its class, which is dropped last because it may be what
    // keeps the class alive.
    PyTypeObject* type = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

}  // namespace qlm
