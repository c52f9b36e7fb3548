// qlm_probe: what the real module relies on, in a few lines. Multi-phase
// initialisation with a module state, an exception type of its own, a worker
// thread of libstdc++ (std::jthread over winpthread, linked in statically), and
// the module's own path through the Windows API.
#include <Python.h>
#include <windows.h>

#include <expected>
#include <string>
#include <thread>

namespace {

struct ProbeState {
  PyObject* error;
};

ProbeState* state_of(PyObject* module) { return static_cast<ProbeState*>(PyModule_GetState(module)); }

std::expected<long, std::string> sum_on_thread(long n) {
  if (n < 0) {
    return std::unexpected("negative count");
  }
  long total = 0;
  {
    std::jthread worker([&total, n] {
      for (long i = 1; i <= n; ++i) {
        total += i;
      }
    });
  }
  return total;
}

PyObject* probe_sum(PyObject* module, PyObject* arg) {
  long n = PyLong_AsLong(arg);
  if (n == -1 && PyErr_Occurred() != nullptr) {
    return nullptr;
  }
  auto total = sum_on_thread(n);
  if (!total) {
    PyErr_SetString(state_of(module)->error, total.error().c_str());
    return nullptr;
  }
  return PyLong_FromLong(*total);
}

PyObject* probe_path(PyObject*, PyObject*) {
  HMODULE self = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&probe_path), &self) == 0) {
    return PyErr_SetFromWindowsErr(0);
  }
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  return PyUnicode_FromWideChar(path, static_cast<Py_ssize_t>(length));
}

int probe_exec(PyObject* module) {
  ProbeState* state = state_of(module);
  state->error = PyErr_NewException("qlm_probe.ProbeError", nullptr, nullptr);
  if (state->error == nullptr) {
    return -1;
  }
  Py_INCREF(state->error);
  if (PyModule_AddObject(module, "ProbeError", state->error) < 0) {
    Py_DECREF(state->error);
    return -1;
  }
  return 0;
}

int probe_clear(PyObject* module) {
  Py_CLEAR(state_of(module)->error);
  return 0;
}

PyMethodDef probe_methods[] = {
    {"sum", probe_sum, METH_O, "1 + ... + n, added up on a thread of its own"},
    {"path", probe_path, METH_NOARGS, "the path of this module's file"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot probe_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(probe_exec)},
    {0, nullptr},
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT,
    "qlm_probe",
    "Checks the Windows module harness.",
    sizeof(ProbeState),
    probe_methods,
    probe_slots,
    nullptr,
    probe_clear,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_qlm_probe() { return PyModuleDef_Init(&probe_module); }
