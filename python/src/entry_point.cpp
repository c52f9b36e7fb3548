/*
 * Turns the C++ exception being handled into a pending Python one, and moves a pending Python
 * exception out of the interpreter into references the caller owns.
 */
#include "entry_point.hpp"

#include <cstring>
#include <exception>
#include <new>

namespace qlm {

void raise_from_current_exception() noexcept {
    try {
        // Rethrows what the caller's catch block is handling; with no exception in flight this
        // would end in std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        const char* text = error.what();
        // With "replace", malformed bytes become U+FFFD, so a what() text that is not UTF-8 still
        // gives a message.
        PyObject* message = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
        if (message == nullptr) return;
        PyErr_SetObject(PyExc_RuntimeError, message);
        Py_DECREF(message);
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}

void take_exception(PyObject*& type, PyObject*& value, PyObject*& traceback) noexcept {
    type = value = traceback = nullptr;
    // The replacement for these two arrives in the stable interface only with 3.12.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
#pragma GCC diagnostic pop
}

}  // namespace qlm
