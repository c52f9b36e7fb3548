// Shared pieces of the binding: owned references, argument parsing, borrow
// flags, waiting without the interpreter lock, the module's state and how each
// caller finds it, and the one place where core errors become Python exceptions.
#pragma once

#include <Python.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dorv/base/cancel.hpp"
#include "dorv/base/error.hpp"
#include "dorv/base/time.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/providers/provider.hpp"
#include "dorv/providers/seat.hpp"

namespace qlm {

// An owned (strong) reference, released on destruction.
class PyRef {
public:
    PyRef() = default;
    explicit PyRef(PyObject* owned) : ptr_(owned) {}
    static PyRef borrow(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return PyRef(borrowed);
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(ptr_);
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(ptr_); }

    [[nodiscard]] PyObject* get() const { return ptr_; }
    [[nodiscard]] PyObject* release() {
        PyObject* p = ptr_;
        ptr_ = nullptr;
        return p;
    }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    PyObject* ptr_ = nullptr;
};

// One parameter of a signature line. Parameters after `*` are keyword-only.
struct Param {
    const char* name;
    bool keyword_only = false;
    bool required = true;
};

// The arguments of a call as the interpreter hands them over: a tuple and a
// dict (METH_VARARGS | METH_KEYWORDS; either may be nullptr), or the vector of a
// METH_FASTCALL | METH_KEYWORDS call, its positional values followed by the values
// of the keywords its tuple `kwnames` names.
struct TupleArguments {
    PyObject* args;
    PyObject* kwargs;
};
struct VectorArguments {
    PyObject* const* args;
    std::size_t nargs;
    PyObject* kwnames;
};

// Binds positional and keyword arguments to `out` (borrowed, nullptr when not
// given), with the interpreter's usual wording for missing, surplus and
// unexpected arguments. Returns false with an exception set.
[[nodiscard]] bool parse_arguments(const char* function, TupleArguments call, std::span<const Param> params,
                                   std::span<PyObject*> out);
[[nodiscard]] bool parse_arguments(const char* function, VectorArguments call, std::span<const Param> params,
                                   std::span<PyObject*> out);
// For a method that takes no arguments but is called as a VectorArguments one:
// false with the interpreter's TypeError for METH_NOARGS when any were given
// (`qualified` is "Class.method").
[[nodiscard]] bool no_arguments(const char* qualified, VectorArguments call);

// The name of the value's type (a new reference), or nullptr with an exception set.
[[nodiscard]] PyRef type_name(PyObject* value);

// Raises the TypeError "<function>() argument '<name>' must be <expected>, not <type>"
// (or the failure to name the type) and returns nullptr.
PyObject* raise_wrong_type(const char* function, const char* name, const char* expected, PyObject* value);

// Converters for convert_arguments below, each naming the parameter in its
// TypeError. str:
[[nodiscard]] std::optional<std::string> text_argument(const char* function, const char* name, PyObject* value);
// Optional str parameters: empty when not given or None.
[[nodiscard]] std::optional<std::optional<std::string>> optional_text_argument(const char* function, const char* name,
                                                                               PyObject* value);
// Optional bool parameters: false when not given.
[[nodiscard]] std::optional<bool> flag_argument(const char* function, const char* name, PyObject* value);
// Parameters that take a callable: the borrowed value itself.
[[nodiscard]] std::optional<PyObject*> callback_argument(const char* function, const char* name, PyObject* value);

template <typename Converter>
using converted_t = typename std::invoke_result_t<Converter&, const char*, const char*, PyObject*>::value_type;

// Binds the arguments to `params` (see parse_arguments) and converts each with
// the converter in its place: a function of (function, parameter name, borrowed
// value or nullptr when not given) giving an optional value, empty with an
// exception set. Converted in parameter order up to the first failure, so that
// the first wrong argument is the one reported.
//
//   auto arguments = convert_arguments("install", args, kwargs,
//                                      {{"config"}, {"key_or_file_contents"}, {"cache_config", true, false}},
//                                      license_config_argument, text_argument, cache_config_argument);
//   if (!arguments) return nullptr;
//   auto& [config, text, cache] = *arguments;
template <typename Call, std::size_t Count, typename... Converters>
requires(std::is_same_v<Call, TupleArguments> || std::is_same_v<Call, VectorArguments>)
    [[nodiscard]] auto convert_arguments(const char* function, Call call, const Param (&params)[Count],
                                         Converters... converters)
        -> std::optional<std::tuple<converted_t<Converters>...>> {
    static_assert(sizeof...(Converters) == Count, "one converter for each parameter");
    PyObject* values[Count];
    if (!parse_arguments(function, call, params, values)) return std::nullopt;
    std::tuple<Converters...> convert{converters...};
    std::tuple<std::optional<converted_t<Converters>>...> converted;
    const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ((std::get<I>(converted) = std::get<I>(convert)(function, params[I].name, values[I])).has_value() &&
                ...);
    }
    (std::index_sequence_for<Converters...>{});
    if (!complete) return std::nullopt;
    return std::apply([](auto&... value) { return std::tuple<converted_t<Converters>...>(std::move(*value)...); },
                      converted);
}
template <std::size_t Count, typename... Converters>
[[nodiscard]] auto convert_arguments(const char* function, PyObject* args, PyObject* kwargs,
                                     const Param (&params)[Count], Converters... converters) {
    return convert_arguments(function, TupleArguments{args, kwargs}, params, converters...);
}

// A new, uninitialised instance of `type` from its tp_alloc; nullptr with an
// exception set. The caller constructs the C++ members in place.
template <typename Instance>
[[nodiscard]] Instance* alloc_instance(PyTypeObject* type) {
    if (type == nullptr) {
        // The module's state was cleared (the module is being torn down).
        PyErr_SetString(PyExc_SystemError, "the module's state has been cleared");
        return nullptr;
    }
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    if (alloc == nullptr) {
        if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_SystemError, "type has no tp_alloc");
        return nullptr;
    }
    return reinterpret_cast<Instance*>(alloc(type, 0));
}
template <typename Instance>
[[nodiscard]] Instance* alloc_instance(PyObject* type) {
    return alloc_instance<Instance>(reinterpret_cast<PyTypeObject*>(type));
}

// Moves `value` into the uninitialised member `place` of an instance fresh from
// tp_alloc. Whatever may throw (copies, allocations) happens before tp_alloc;
// after it only moves that cannot throw, so an instance never holds some members
// constructed and others not when its deallocator runs:
//
//   dorv::LicenseConfig config_copy(*config);          // may throw: nothing allocated yet
//   auto* self = alloc_instance<LicenseFinderObject>(type);
//   if (self == nullptr) return nullptr;
//   move_into(self->config, std::move(config_copy));   // cannot throw
template <typename T>
void move_into(T& place, std::type_identity_t<T>&& value) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>, "a member moved in after tp_alloc must not throw");
    new (&place) T(std::move(value));
}

// Sets module.<name> to `value` (a new reference, taken over; nullptr means the
// exception already set) and appends the name to the module's __all__, created on
// first use. False with an exception set.
[[nodiscard]] bool add_to_module(PyObject* module, const char* name, PyObject* value);
// Adds every function of the table (up to its empty row), bound to the module.
[[nodiscard]] bool add_functions(PyObject* module, PyMethodDef* functions);

// Per-object flag counting readers or marking one writer; never waits.
class BorrowFlag {
public:
    [[nodiscard]] bool try_share() {
        int current = state_.load();
        while (current >= 0) {
            if (state_.compare_exchange_weak(current, current + 1)) return true;
        }
        return false;
    }
    void unshare() { state_.fetch_sub(1); }
    [[nodiscard]] bool try_exclusive() {
        int expected = 0;
        return state_.compare_exchange_strong(expected, -1);
    }
    void unexclusive() { state_.store(0); }

private:
    std::atomic<int> state_{0};
};

// RAII borrows; check ok() and return nullptr when false (the exception is set).
// A shared borrow fails while a writer holds the flag, an exclusive one while
// anyone does.
template <bool Exclusive>
class Borrow {
public:
    explicit Borrow(BorrowFlag& flag) : flag_(&flag) {
        if (!(Exclusive ? flag.try_exclusive() : flag.try_share())) {
            flag_ = nullptr;
            PyErr_SetString(PyExc_RuntimeError, Exclusive ? "Already borrowed" : "Already mutably borrowed");
        }
    }
    ~Borrow() {
        if (flag_ == nullptr) return;
        if constexpr (Exclusive) {
            flag_->unexclusive();
        } else {
            flag_->unshare();
        }
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    [[nodiscard]] bool ok() const { return flag_ != nullptr; }

private:
    BorrowFlag* flag_;
};
using SharedBorrow = Borrow<false>;
using ExclusiveBorrow = Borrow<true>;

// ---- waiting without the interpreter lock ------------------------------------------
//
// Every core call that may wait (network, files, a child process, the terminal)
// runs inside without_gil, so the application's other threads go on meanwhile:
//
//   auto result = without_gil([&] { return dorv::status(config, cache, interrupt_requested); });
//   if (!result) return nullptr;                       // Ctrl-C: KeyboardInterrupt is set
//   if (!*result) return raise_core_error(result->error());
//
// Arguments are converted to C++ values before and Python results built after:
// inside, nothing may touch a Python object (callbacks take the lock themselves,
// see menu.cpp). The object's borrow flag stays held across the call, which is
// what keeps a second thread out of the same object.

// The core's cancel check: takes the lock for a moment and runs the signal
// handlers; true once one of them raised (Ctrl-C), and from then on, since the
// exception stays pending until the call returns. Signals reach only the main
// thread's calls.
[[nodiscard]] bool interrupt_requested();

// Releases the interpreter lock for its lifetime.
class ReleasedLock {
public:
    ReleasedLock() : saved_(PyEval_SaveThread()) {}
    ~ReleasedLock() { PyEval_RestoreThread(saved_); }
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;

private:
    PyThreadState* saved_;
};

// Runs `wait` without the lock and gives back its result, or nothing when a
// Python exception became pending meanwhile (an interrupt the cancel check
// raised, whether the core reported the cancelled wait or carried on past it).
template <typename Wait>
[[nodiscard]] auto without_gil(Wait&& wait) -> std::optional<std::invoke_result_t<Wait&>> {
    std::optional<std::invoke_result_t<Wait&>> result;
    {
        ReleasedLock released;
        result.emplace(wait());
    }
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    return result;
}

// ---- the module's state ----------------------------------------------------------
//
// The classes and exception classes are made for each module object
// (PyType_FromModuleAndSpec) and held, as strong references, in its state. Each
// class in turn holds its module, and each instance its class. How a caller finds
// the state, under the 3.11 limited API (PyType_GetModuleByDef comes with 3.13):
//   - module functions: the module is their self (module_state);
//   - methods that need it are DefiningClassMethods (METH_METHOD): the class that
//     defines them leads to its module (state_of_class);
//   - tp_new is handed its class; the other slots and the getters take
//     Py_TYPE(self), which is the defining class, since no class of the module
//     can be subclassed (state_of_class again);
//   - LicenseConfig's static constructors are bound to their class (their self)
//     and put on it as staticmethods once it is made (config.cpp: a METH_STATIC
//     row is bound to nothing);
//   - the functions of the utils submodule: its state holds the main module;
//   - the error mapping is handed the state by its caller, and what builds an
//     instance of a module class (wrap_resolved_license, start_seat) too;
//   - the seat's thread needs none: it calls on_lost with the objects it was given
//     and raises nothing (seat.cpp).
// The module state and the classes form a cycle, which the collector frees
// through the module's traverse and clear.
struct ModuleState {
    PyObject* cache_config;
    PyObject* license_error;
    PyObject* license_not_found_error;
    PyObject* license_config;
    PyObject* license_finder;
    PyObject* candidates;
    PyObject* resolved_license;
    PyObject* license_menu;
    PyObject* seat;
};

// The state of the main module `module`.
[[nodiscard]] const ModuleState& module_state(PyObject* module);
// The state of the module that made `type`; nullptr with an exception set when
// no module of this binding made it.
[[nodiscard]] const ModuleState* state_of_class(PyTypeObject* type);

// From the datetime module, which is imported on the first call of either:
// datetime(1970, 1, 1, tzinfo=timezone.utc) and the timedelta class. Borrowed
// references, or nullptr with the import's exception set.
[[nodiscard]] PyObject* datetime_epoch();
[[nodiscard]] PyObject* timedelta_type();

// The single mapping of core errors: LicenseNotFound -> LicenseNotFoundError,
// every other kind -> LicenseError (a RuntimeError), the classes of `state`; the
// text is the error's display. Returns nullptr.
PyObject* raise_core_error(const ModuleState& state, const dorv::CoreError& error);

// Conversions of results.
[[nodiscard]] PyObject* to_python_text(std::string_view text);
[[nodiscard]] PyObject* to_python_optional_text(const std::optional<std::string>& text);
// A file-system path as os.fsdecode gives it: bytes that are not in the file-system
// encoding become lone surrogates, so os.fsencode gets the very same bytes back.
[[nodiscard]] PyObject* to_python_path(std::string_view path);
[[nodiscard]] PyObject* to_python_instant(dorv::Instant instant);
[[nodiscard]] PyObject* to_python_optional_instant(const std::optional<dorv::Instant>& instant);
[[nodiscard]] PyObject* to_python_dict(const dorv::DictValue& value);

// The keys of dictionaries built in one go (all the licences one call lists):
// each distinct key becomes one str object, hashed once and shared by every
// dictionary that has it.
class DictKeys {
public:
    DictKeys() = default;
    DictKeys(const DictKeys&) = delete;
    DictKeys& operator=(const DictKeys&) = delete;
    ~DictKeys();

    // A borrowed reference, valid while this object lives; nullptr with an exception set.
    [[nodiscard]] PyObject* key(std::string_view text);

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, PyObject*, Hash, std::equal_to<>> made_;
};

[[nodiscard]] PyObject* to_python_dict(const dorv::DictValue& value, DictKeys& keys);
// A licence's data as a dict, built straight from its record.
[[nodiscard]] PyObject* license_dict(const dorv::LicenseData& data, DictKeys& keys);

// Building the classes of `module` (each returns a new reference to the class or nullptr).
PyObject* make_cache_config_type(PyObject* module);
PyObject* make_license_config_type(PyObject* module);
PyObject* make_license_finder_type(PyObject* module);
PyObject* make_candidates_type(PyObject* module);
PyObject* make_resolved_license_type(PyObject* module);
PyObject* make_license_menu_type(PyObject* module);

// Converters (see convert_arguments) for an instance of the state's LicenseConfig
// and for an optional CacheConfig of it (None or not given: the default settings).
struct LicenseConfigArgument {
    const ModuleState& state;
    [[nodiscard]] std::optional<const dorv::LicenseConfig*> operator()(const char* function, const char* name,
                                                                       PyObject* value) const;
};
struct CacheConfigArgument {
    const ModuleState& state;
    [[nodiscard]] std::optional<dorv::CacheSettings> operator()(const char* function, const char* name,
                                                                PyObject* value) const;
};

// Wraps a core record in a new ResolvedLicense object of the state's class, with
// the configuration and cache settings it was resolved under (what keep_alive()
// needs; none for records made without one).
[[nodiscard]] PyObject* wrap_resolved_license(const ModuleState& state, dorv::ResolvedLicense license,
                                              const dorv::LicenseConfig* config = nullptr,
                                              dorv::CacheSettings cache = {});

// The Python result of a call that found one licence or none: nullptr when the
// wait was interrupted (the exception is set), the core error raised, None, or
// the licence wrapped (with `config` and `cache` as wrap_resolved_license takes them).
[[nodiscard]] PyObject* license_or_none(const ModuleState& state,
                                        std::optional<dorv::Result<std::optional<dorv::ResolvedLicense>>> outcome,
                                        const dorv::LicenseConfig* config = nullptr, dorv::CacheSettings cache = {});

// ---- seats (seat.cpp) ------------------------------------------------------------

// keep_alive's arguments: None or a callable (borrowed, nullptr for None), and
// None/True/False as the release setting.
[[nodiscard]] std::optional<PyObject*> callable_argument(const char* function, const char* name, PyObject* value);
[[nodiscard]] std::optional<dorv::SeatRelease> release_argument(const char* function, const char* name,
                                                                PyObject* value);
// A new Seat object (of the state's class) keeping `record` (the ResolvedLicense
// object `license`) alive.
[[nodiscard]] PyObject* start_seat(const ModuleState& state, PyObject* license_record,
                                   const dorv::ResolvedLicense& record, const dorv::LicenseConfig& config,
                                   dorv::CacheSettings cache, PyObject* on_lost, dorv::SeatRelease release);
PyObject* make_seat_type(PyObject* module);
// Registers the hook that ends every seat's thread when the interpreter exits.
[[nodiscard]] bool register_seat_shutdown();

// Module functions (install, uninstall, installed, status).
extern PyMethodDef license_functions[];

// Frees a heap-type instance after its C++ members were destroyed.
void free_instance(PyObject* self);

}  // namespace qlm
