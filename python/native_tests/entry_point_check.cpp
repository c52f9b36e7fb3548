// Calls functions that throw through the binding's entry point guard, inside an
// embedded interpreter, and checks the Python exception each one leaves: the
// interpreter must never see a C++ exception. Exits non-zero on any mismatch.
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "entry_point.hpp"

namespace {

PyObject* throws_bad_alloc(PyObject*, PyObject*) { throw std::bad_alloc(); }
PyObject* throws_runtime_error(PyObject*, PyObject*) { throw std::runtime_error("store is gone"); }
PyObject* throws_invalid_utf8(PyObject*, PyObject*) { throw std::runtime_error("bad \xff byte"); }
PyObject* throws_no_exception_class(PyObject*, PyObject*) { throw 7; }
PyObject* returns_none(PyObject*, PyObject*) { Py_RETURN_NONE; }
int exec_throws(PyObject*) { throw std::logic_error("exec failed"); }

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
}

// The pending exception's type and str(), cleared; nullptr and "" when none is pending.
std::pair<PyObject*, std::string> take_exception() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    qlm::take_exception(type, value, traceback);
    std::string text;
    if (value != nullptr) {
        PyObject* described = PyObject_Str(value);
        const char* utf8 = described != nullptr ? PyUnicode_AsUTF8(described) : nullptr;
        if (utf8 != nullptr) text = utf8;
        Py_XDECREF(described);
    }
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    Py_XDECREF(type);  // the exception classes outlive the check
    return {type, text};
}

// Calls `function` as Python calls a method row made by qlm::method<>.
template <auto Function>
void check_method(const char* name, PyObject* expected_type, const std::string& expected_text) {
    static PyMethodDef row = qlm::method<Function>(name, nullptr);
    PyObject* callable = PyCFunction_NewEx(&row, nullptr, nullptr);
    if (callable == nullptr) {
        expect(false, std::string(name) + ": no function object");
        return;
    }
    PyObject* result = PyObject_CallNoArgs(callable);
    Py_DECREF(callable);
    auto [type, text] = take_exception();
    if (expected_type == nullptr) {
        expect(result == Py_None && type == nullptr, std::string(name) + ": a plain call passes through");
    } else {
        expect(result == nullptr, std::string(name) + ": returns NULL");
        expect(type == expected_type, std::string(name) + ": exception type");
        expect(text == expected_text, std::string(name) + ": text '" + text + "'");
    }
    Py_XDECREF(result);
}

}  // namespace

int main() {
    Py_InitializeEx(0);
    check_method<returns_none>("returns_none", nullptr, "");
    check_method<throws_bad_alloc>("throws_bad_alloc", PyExc_MemoryError, "");
    check_method<throws_runtime_error>("throws_runtime_error", PyExc_RuntimeError, "store is gone");
    check_method<throws_invalid_utf8>("throws_invalid_utf8", PyExc_RuntimeError, "bad \xef\xbf\xbd byte");
    check_method<throws_no_exception_class>("throws_no_exception_class", PyExc_RuntimeError, "unknown C++ exception");

    // Integer entry points (module initialisation, tp_init) report -1.
    const int status = qlm::entry_point<exec_throws>::call(nullptr);
    auto [type, text] = take_exception();
    expect(status == -1 && type == PyExc_RuntimeError && text == "exec failed", "exec_throws: -1 and RuntimeError");

    if (Py_FinalizeEx() != 0) expect(false, "interpreter finalisation");
    if (failures == 0) std::puts("entry point guard: all checks passed");
    return failures == 0 ? 0 : 1;
}
