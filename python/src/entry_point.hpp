// Where the interpreter calls into the binding. No C++ exception may cross into
// the interpreter: every function it calls (methods, getters, slots, module
// initialisation) goes through entry_point<>, and code that runs Python for the
// core (the menu's callbacks) through catching(). A C++ exception becomes
// MemoryError for std::bad_alloc and RuntimeError with its what() text for
// anything else.
//
// The tables name the functions through the helpers below, which add the guard:
//
//   PyMethodDef methods[] = {method<&find>("find", "find($self)\n--\n\n..."), method_end};
//   PyGetSetDef getset[] = {getter<&provider>("provider", "..."), getter_end};
//   PyType_Slot slots[] = {slot<&license_finder_new>(Py_tp_new), ...};
#pragma once

#include <Python.h>

#include <cstddef>
#include <type_traits>

namespace qlm {

// Sets the Python exception for the C++ exception being handled. Call only from
// a catch block, with the interpreter attached.
void raise_from_current_exception() noexcept;

// Takes the pending exception out of the interpreter, normalised, as new
// references the caller releases (all nullptr when none was pending).
void take_exception(PyObject*& type, PyObject*& value, PyObject*& traceback) noexcept;

// Runs `body`; when it throws, sets the Python exception for what it threw and
// returns `on_failure()` instead.
template <typename Body, typename OnFailure>
auto catching(Body&& body, OnFailure&& on_failure) noexcept -> std::invoke_result_t<Body&> {
    try {
        return body();
    } catch (...) {
        raise_from_current_exception();
        return on_failure();
    }
}

// The value by which a C entry point reports a pending exception.
template <typename Return>
constexpr Return failure_value() {
    if constexpr (std::is_pointer_v<Return>) {
        return nullptr;
    } else {
        static_assert(std::is_integral_v<Return>, "entry points return a pointer or an integer");
        return -1;
    }
}

// entry_point<&f>::call has f's signature and runs f under catching().
template <auto Function>
struct entry_point;

template <typename Return, typename... Args, Return (*Function)(Args...)>
struct entry_point<Function> {
    static Return call(Args... args) noexcept {
        return catching([&] { return Function(args...); }, [] { return failure_value<Return>(); });
    }
};

// The signature of a method that is handed the class defining it (METH_METHOD),
// which is how it reaches its module's state (see binding.hpp): self, that class,
// the positional values, their count and the tuple of keyword names (or nullptr)
// whose values follow them.
using DefiningClassMethod = PyObject* (*)(PyObject*, PyTypeObject*, PyObject* const*, std::size_t, PyObject*);

// A method table row. The flags follow from the signature: (self, args, kwargs)
// takes arguments by position and name, (self, unused) takes none, a
// DefiningClassMethod is METH_METHOD | METH_FASTCALL | METH_KEYWORDS; `extra`
// adds METH_STATIC or METH_CLASS (which METH_METHOD cannot have).
template <auto Function>
PyMethodDef method(const char* name, const char* doc, int extra = 0) {
    using Fn = decltype(Function);
    constexpr bool with_keywords = std::is_same_v<Fn, PyObject* (*)(PyObject*, PyObject*, PyObject*)>;
    constexpr bool with_class = std::is_same_v<Fn, DefiningClassMethod>;
    static_assert(with_keywords || with_class || std::is_same_v<Fn, PyObject* (*)(PyObject*, PyObject*)>,
                  "a method takes (self, args, kwargs), (self, unused) or a DefiningClassMethod's arguments");
    const int flags = (with_class      ? METH_METHOD | METH_FASTCALL | METH_KEYWORDS
                       : with_keywords ? METH_VARARGS | METH_KEYWORDS
                                       : METH_NOARGS) |
                      extra;
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry_point<Function>::call)), flags,
            doc};
}
inline constexpr PyMethodDef method_end = {nullptr, nullptr, 0, nullptr};

// A read-only attribute.
template <PyObject* (*Function)(PyObject*, void*)>
constexpr PyGetSetDef getter(const char* name, const char* doc) {
    return {name, &entry_point<Function>::call, nullptr, doc, nullptr};
}
inline constexpr PyGetSetDef getter_end = {nullptr, nullptr, nullptr, nullptr, nullptr};

// A type slot whose function the interpreter calls with arguments from Python.
template <auto Function>
PyType_Slot slot(int id) {
    return {id, reinterpret_cast<void*>(&entry_point<Function>::call)};
}

// The slots of a module (or submodule) that `Exec` fills in.
template <int (*Exec)(PyObject*)>
PyModuleDef_Slot* module_slots() {
    static PyModuleDef_Slot slots[] = {
        {Py_mod_exec, reinterpret_cast<void*>(&entry_point<Exec>::call)},
        {0, nullptr},
    };
    return slots;
}

// The definition of a module whose members its slots add, with a state of type
// State that the functions traverse, clear and free show to the collector and
// release.
template <typename State>
PyModuleDef module_definition(const char* name, PyModuleDef_Slot* slots, traverseproc traverse, inquiry clear,
                              freefunc free) {
    return {PyModuleDef_HEAD_INIT, name, "", sizeof(State), nullptr, slots, traverse, clear, free};
}

}  // namespace qlm
