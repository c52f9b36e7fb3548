// LicenseConfig and CacheConfig: the two value objects every entry point takes.
#include <fmt/format.h>

#include <new>

#include "api_docs.hpp"
#include "binding.hpp"
#include "dorv/base/config.hpp"
#include "entry_point.hpp"

namespace qlm {
namespace {

// ---- CacheConfig ----------------------------------------------------------

struct CacheConfigObject {
    // Stored inline after the object header. cache_config_dealloc runs no destructor, so this must
    // stay a type that needs none.
    PyObject_HEAD dorv::CacheSettings settings;
};

// "-1h 2m 3s 500ms": the duration's units from hours down, negative marked.
// The duration is whole_seconds + micros / 10^6 with whole_seconds < 0 and
// micros in [0, 10^6), as timedelta keeps it; seconds and microseconds stay
// apart because the whole range does not fit in 64 bits of microseconds.
std::string describe_negative(long long whole_seconds, long long micros) {
    // The negation cannot overflow for a timedelta, whose days are limited to 999999999 either
    // way, about 8.64e13 seconds.
    unsigned long long magnitude_seconds = static_cast<unsigned long long>(-whole_seconds);
    unsigned long long magnitude_micros = 0;
    // The microseconds count upwards from the negative seconds, so one second is borrowed to get
    // the magnitude. Minus half a second arrives as -1 and 500000: the seconds drop to 0, the
    // microseconds become 1000000 - 500000, and the text is "-500ms".
    if (micros > 0) {
        magnitude_seconds -= 1;
        magnitude_micros = 1'000'000ULL - static_cast<unsigned long long>(micros);
    }
    std::string out;
    // Zero units are left out, and a space goes only between parts. As the duration is below zero,
    // at least one part is written and the result is not a bare "-".
    auto part = [&](unsigned long long value, const char* unit) {
        if (value == 0) return;
        if (!out.empty()) out += ' ';
        out += fmt::format("{}{}", value, unit);
    };
    part(magnitude_seconds / 3600, "h");
    // Takes the minutes left after full hours: 5400 seconds give 1 hour, then 90 % 60 = 30, hence
    // "-1h 30m".
    part(magnitude_seconds / 60 % 60, "m");
    part(magnitude_seconds % 60, "s");
    part(magnitude_micros / 1000, "ms");
    part(magnitude_micros % 1000, "us");
    return "-" + out;
}

// timedelta -> whole seconds; ValueError for a negative duration.
std::optional<std::uint64_t> duration_argument(const char* function, const char* name, PyObject* value) {
    PyObject* timedelta = timedelta_type();
    if (timedelta == nullptr) return std::nullopt;
    // The result is -1 when the check itself raised, 0 for another type and 1 for a timedelta or a
    // subclass of it.
    int is_delta = PyObject_IsInstance(value, timedelta);
    if (is_delta < 0) return std::nullopt;
    if (is_delta == 0) {
        raise_wrong_type(function, name, "datetime.timedelta", value);
        return std::nullopt;
    }
    long long parts[3] = {0, 0, 0};
    const char* members[3] = {"days", "seconds", "microseconds"};
    // Reads the three normalised fields as Python attributes; together they make up the whole
    // duration.
    for (int i = 0; i < 3; ++i) {
        PyRef member(PyObject_GetAttrString(value, members[i]));
        if (!member) return std::nullopt;
        parts[i] = PyLong_AsLongLong(member.get());
        // -1 is also a valid value: days is -1 for a negative duration of up to one day. Only a
        // pending exception makes it an error.
        if (parts[i] == -1 && PyErr_Occurred()) return std::nullopt;
    }
    // timedelta keeps days signed and seconds/microseconds non-negative.
    long long whole_seconds = parts[0] * 86400 + parts[1];
    // Microseconds are never negative, so the sign shows in the whole seconds alone. Minus one
    // microsecond is kept as -1 day, 86399 seconds and 999999 microseconds, which gives -86400 +
    // 86399 = -1 and is refused.
    if (whole_seconds < 0) {
        PyErr_Format(PyExc_ValueError, "`%s` cannot be negative. Received: %s", name,
                     describe_negative(whole_seconds, parts[2]).c_str());
        return std::nullopt;
    }
    // The microseconds are dropped here, so 1.9 seconds become 1 and anything under one second
    // becomes 0.
    return static_cast<std::uint64_t>(whole_seconds);
}

// Both durations are converted before the object is allocated, so a bad argument leaves nothing to
// release.
PyObject* cache_config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("CacheConfig", args, kwargs, {{"max_age"}, {"stale_if_error"}},
                                       duration_argument, duration_argument);
    if (!arguments) return nullptr;
    auto [max_age, stale_if_error] = *arguments;
    auto* self = alloc_instance<CacheConfigObject>(type);
    if (self == nullptr) return nullptr;
    self->settings = dorv::CacheSettings{max_age, stale_if_error};
    return reinterpret_cast<PyObject*>(self);
}

void cache_config_dealloc(PyObject* self) { free_instance(self); }

// Returns a new reference, or null with the exception set. Values that came through
// duration_argument fit back into a timedelta, since they were read from one.
PyObject* seconds_as_timedelta(std::uint64_t seconds) {
    PyObject* timedelta = timedelta_type();
    if (timedelta == nullptr) return nullptr;
    return PyObject_CallFunction(timedelta, "iK", 0, static_cast<unsigned long long>(seconds));
}

// %R inserts the repr of each timedelta, so an hour shows as
// max_age=datetime.timedelta(seconds=3600). Fractions dropped at construction do not reappear.
PyObject* cache_config_repr(PyObject* self) {
    const dorv::CacheSettings& settings = reinterpret_cast<CacheConfigObject*>(self)->settings;
    PyRef max_age(seconds_as_timedelta(settings.max_age));
    PyRef stale_if_error(seconds_as_timedelta(settings.stale_if_error));
    if (!max_age || !stale_if_error) return nullptr;
    return PyUnicode_FromFormat("CacheConfig(max_age=%R, stale_if_error=%R)", max_age.get(), stale_if_error.get());
}

// There is no comparison slot, so two CacheConfig objects with equal settings still compare as
// different objects.
PyType_Slot cache_config_slots[] = {
    {Py_tp_doc, const_cast<char*>(api_doc::CacheConfig)},
    slot<cache_config_new>(Py_tp_new),
    {Py_tp_dealloc, reinterpret_cast<void*>(cache_config_dealloc)},
    slot<cache_config_repr>(Py_tp_repr),
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed in Python. The part of the name
// before the last dot becomes __module__.
PyType_Spec cache_config_spec = {"quellfern_license_manager.CacheConfig", sizeof(CacheConfigObject), 0,
                                 Py_TPFLAGS_DEFAULT, cache_config_slots};

// ---- LicenseConfig --------------------------------------------------------

struct LicenseConfigObject {
    // A full C++ object living inside memory that Python manages: make_license_config puts the
    // value in, and license_config_dealloc has to destroy it by hand.
    PyObject_HEAD dorv::LicenseConfig config;
};

// A new instance of `type`, the LicenseConfig class whose static constructor
// makes it: they are bound to it (see add_constructors).
PyObject* make_license_config(PyObject* type, dorv::LicenseConfig config) {
    auto* self = alloc_instance<LicenseConfigObject>(type);
    if (self == nullptr) return nullptr;
    move_into(self->config, std::move(config));
    return reinterpret_cast<PyObject*>(self);
}

void license_config_dealloc(PyObject* self) {
    // Python frees raw memory and knows nothing of C++ members, so the destructor is called
    // explicitly. It must come before free_instance, after which the memory is gone.
    reinterpret_cast<LicenseConfigObject*>(self)->config.~LicenseConfig();
    free_instance(self);
}

// The optional machine_id of every constructor: a str of 1 to 255 characters
// without control characters, not "." or "..", else ValueError; None or not
// given: the platform's.
std::optional<std::optional<std::string>> machine_id_argument(const char* function, const char* name, PyObject* value) {
    auto machine_id = optional_text_argument(function, name, value);
    // Two cases leave early with the value unchanged: a failed conversion, whose exception is set,
    // and an argument that was None or not given. Past this line both optionals hold a value,
    // which the double dereference below relies on.
    if (!machine_id || !*machine_id) return machine_id;
    // An engaged result carries the text of the problem, which becomes the ValueError message.
    if (auto problem = dorv::machine_id_problem(**machine_id)) {
        PyErr_SetString(PyExc_ValueError, problem->c_str());
        return std::nullopt;
    }
    return machine_id;
}

PyObject* keygen_constructor(PyObject* type, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments(
        "keygen", args, kwargs,
        {{"account", true}, {"product", true}, {"require_machine", true, false}, {"machine_id", true, false}},
        text_argument, text_argument, flag_argument, machine_id_argument);
    if (!arguments) return nullptr;
    auto& [account, product, require_machine, machine_id] = *arguments;
    return make_license_config(type,
                               dorv::LicenseConfig::keygen(std::move(account), std::move(product), require_machine)
                                   .with_machine_id(std::move(machine_id)));
}

PyObject* quellfern_constructor(PyObject* type, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("quellfern", args, kwargs,
                                       {{"account", true}, {"product", true}, {"machine_id", true, false}},
                                       text_argument, text_argument, machine_id_argument);
    if (!arguments) return nullptr;
    auto& [account, product, machine_id] = *arguments;
    return make_license_config(
        type,
        dorv::LicenseConfig::quellfern(std::move(account), std::move(product)).with_machine_id(std::move(machine_id)));
}

PyObject* licensespring_constructor(PyObject* type, PyObject* args, PyObject* kwargs) {
    auto arguments =
        convert_arguments("licensespring", args, kwargs, {{"product_code", true}, {"machine_id", true, false}},
                          text_argument, machine_id_argument);
    if (!arguments) return nullptr;
    auto& [product_code, machine_id] = *arguments;
    return make_license_config(
        type, dorv::LicenseConfig::licensespring(std::move(product_code)).with_machine_id(std::move(machine_id)));
}

// An int in the unsigned 32-bit range.
std::optional<std::uint32_t> uint32_argument(const char* function, const char* name, PyObject* value) {
    // bool is a subclass of int in Python, so True passes this check and becomes 1.
    if (!PyLong_Check(value)) {
        raise_wrong_type(function, name, "int", value);
        return std::nullopt;
    }
    // A negative int or one beyond 64 bits raises OverflowError in this call. What remains is
    // checked against 32 bits below: 4294967295 is accepted, 4294967296 is not.
    unsigned long long number = PyLong_AsUnsignedLongLong(value);
    if (PyErr_Occurred()) return std::nullopt;
    if (number > 0xFFFFFFFFULL) {
        PyErr_Format(PyExc_OverflowError, "%s does not fit in an unsigned 32-bit integer", name);
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

PyObject* devolens_constructor(PyObject* type, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("devolens", args, kwargs, {{"product_id", true}, {"machine_id", true, false}},
                                       uint32_argument, machine_id_argument);
    if (!arguments) return nullptr;
    auto& [product_id, machine_id] = *arguments;
    return make_license_config(type, dorv::LicenseConfig::devolens(product_id).with_machine_id(std::move(machine_id)));
}

PyObject* license_config_provider(PyObject* self, void*) {
    return to_python_text(reinterpret_cast<LicenseConfigObject*>(self)->config.provider_name());
}

PyObject* license_config_repr(PyObject* self) {
    return to_python_text("LicenseConfig(" + reinterpret_cast<LicenseConfigObject*>(self)->config.text() + ")");
}

PyObject* license_config_richcompare(PyObject* self, PyObject* other, int op) {
    // self is an instance of this module's LicenseConfig, which has no subclasses.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Py_TYPE(self))) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    bool equal =
        reinterpret_cast<LicenseConfigObject*>(self)->config == reinterpret_cast<LicenseConfigObject*>(other)->config;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// The static constructors. They make instances of the class of their own module,
// so they are bound to it (their self): add_constructors puts them on the class
// once it is made, since a METH_STATIC row of tp_methods is bound to nothing (and
// METH_METHOD cannot be combined with METH_STATIC; besides, a METH_METHOD function
// bound on its own loses its __doc__ to its type's).
PyMethodDef license_config_constructors[] = {
    method<keygen_constructor>("keygen", api_doc::LicenseConfig_keygen),
    method<quellfern_constructor>("quellfern", api_doc::LicenseConfig_quellfern),
    method<licensespring_constructor>("licensespring", api_doc::LicenseConfig_licensespring),
    method<devolens_constructor>("devolens", api_doc::LicenseConfig_devolens),
    method_end,
};

PyGetSetDef license_config_getset[] = {
    getter<license_config_provider>("provider", api_doc::LicenseConfig_provider),
    getter_end,
};

PyType_Slot license_config_slots[] = {
    {Py_tp_doc, const_cast<char*>(api_doc::LicenseConfig)},
    {Py_tp_dealloc, reinterpret_cast<void*>(license_config_dealloc)},
    {Py_tp_getset, license_config_getset},
    slot<license_config_repr>(Py_tp_repr),
    slot<license_config_richcompare>(Py_tp_richcompare),
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

// Py_TPFLAGS_DISALLOW_INSTANTIATION makes a direct LicenseConfig() call raise TypeError, so Python
// code has to go through the static constructors.
PyType_Spec license_config_spec = {"quellfern_license_manager.LicenseConfig", sizeof(LicenseConfigObject), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, license_config_slots};

// Each constructor as the class's static method: a function bound to the class,
// wrapped in staticmethod as the interpreter wraps a METH_STATIC row
// (PyStaticMethod_New is not in the limited API).
bool add_constructors(PyObject* type) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* staticmethod = builtins != nullptr ? PyDict_GetItemString(builtins, "staticmethod") : nullptr;
    if (staticmethod == nullptr) {
        if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_SystemError, "builtins.staticmethod is missing");
        return false;
    }
    for (PyMethodDef* def = license_config_constructors; def->ml_name != nullptr; ++def) {
        PyRef function(PyCFunction_NewEx(def, type, nullptr));
        PyRef wrapped(function ? PyObject_CallFunctionObjArgs(staticmethod, function.get(), nullptr) : nullptr);
        if (!wrapped || PyObject_SetAttrString(type, def->ml_name, wrapped.get()) != 0) return false;
    }
    return true;
}

}  // namespace

PyObject* make_cache_config_type(PyObject* module) {
    return PyType_FromModuleAndSpec(module, &cache_config_spec, nullptr);
}
PyObject* make_license_config_type(PyObject* module) {
    PyRef type(PyType_FromModuleAndSpec(module, &license_config_spec, nullptr));
    if (!type || !add_constructors(type.get())) return nullptr;
    return type.release();
}

std::optional<const dorv::LicenseConfig*> LicenseConfigArgument::operator()(const char* function, const char* name,
                                                                            PyObject* value) const {
    if (!PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(state.license_config))) {
        raise_wrong_type(function, name, "LicenseConfig", value);
        return std::nullopt;
    }
    return &reinterpret_cast<LicenseConfigObject*>(value)->config;
}

std::optional<dorv::CacheSettings> CacheConfigArgument::operator()(const char* function, const char* name,
                                                                   PyObject* value) const {
    if (value == nullptr || value == Py_None) return dorv::CacheSettings{};
    if (!PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(state.cache_config))) {
        raise_wrong_type(function, name, "CacheConfig or None", value);
        return std::nullopt;
    }
    return reinterpret_cast<CacheConfigObject*>(value)->settings;
}

}  // namespace qlm
