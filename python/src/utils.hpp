// The utils submodule: machine identity, terminal test and request signing.
#pragma once

#include <Python.h>

namespace qlm {

[[nodiscard]] PyModuleDef* utils_module_def();
// Gives the submodule, once executed, the main module whose state its functions
// raise errors with (it keeps a reference).
void set_utils_main_module(PyObject* utils, PyObject* main_module);

}  // namespace qlm
