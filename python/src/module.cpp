// The module frame: the interpreter check, the module's state (its classes and
// exception classes, see binding.hpp), then initialisation in steps, each member
// joining __all__ as it is added, and the utils submodule.
#include <atomic>

#include "api_docs.hpp"
#include "binding.hpp"
#include "dorv/base/version.hpp"
#include "entry_point.hpp"
#include "utils.hpp"

namespace qlm {
namespace {

bool add_borrowed(PyObject* module, const char* name, PyObject* value) {
    return add_to_module(module, name, Py_NewRef(value));
}

// The state's members in one list, for traverse and clear.
template <typename Visit>
int each_member(ModuleState& state, Visit visit) {
    for (PyObject** member :
         {&state.cache_config, &state.license_error, &state.license_not_found_error, &state.license_config,
          &state.license_finder, &state.candidates, &state.resolved_license, &state.license_menu, &state.seat}) {
        if (int failed = visit(*member)) return failed;
    }
    return 0;
}

ModuleState* mutable_state(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

int traverse_module(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = mutable_state(module);
    if (state == nullptr) return 0;
    return each_member(*state, [&](PyObject*& member) {
        Py_VISIT(member);
        return 0;
    });
}

int clear_module(PyObject* module) {
    ModuleState* state = mutable_state(module);
    if (state == nullptr) return 0;
    return each_member(*state, [](PyObject*& member) {
        Py_CLEAR(member);
        return 0;
    });
}

void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

// The classes and exceptions of this module object, into its state (zeroed by
// the interpreter; the datetime values are made on first use, datetime_values.cpp).
bool create_classes(PyObject* module) {
    ModuleState& state = *mutable_state(module);
    const auto keep = [](PyObject*& member, PyObject* made) {
        member = made;
        return made != nullptr;
    };
    // In the order they join the module; the first failure ends the making.
    return keep(state.cache_config, make_cache_config_type(module)) &&
           keep(state.license_error, PyErr_NewExceptionWithDoc("quellfern_license_manager.LicenseError",
                                                               api_doc::LicenseError, PyExc_RuntimeError, nullptr)) &&
           keep(state.license_not_found_error,
                PyErr_NewExceptionWithDoc("quellfern_license_manager.LicenseNotFoundError",
                                          api_doc::LicenseNotFoundError, state.license_error, nullptr)) &&
           keep(state.license_config, make_license_config_type(module)) &&
           keep(state.license_finder, make_license_finder_type(module)) &&
           keep(state.candidates, make_candidates_type(module)) &&
           keep(state.resolved_license, make_resolved_license_type(module)) &&
           keep(state.license_menu, make_license_menu_type(module)) && keep(state.seat, make_seat_type(module));
}

// The classes are the module's own, but the datetime values and the seats' exit
// hook are the process's, so the module serves one interpreter.
std::atomic<std::int64_t> first_interpreter{-1};

bool check_interpreter() {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id < 0) return false;
    std::int64_t expected = -1;
    if (first_interpreter.compare_exchange_strong(expected, id) || expected == id) return true;
    PyErr_SetString(PyExc_ImportError, "quellfern_license_manager does not support subinterpreters");
    return false;
}

// types.SimpleNamespace, taken from sys.implementation (an instance of it), so
// that the import does not load the types module. Borrowed.
PyObject* simple_namespace_type() {
    PyObject* implementation = PySys_GetObject("implementation");
    if (implementation == nullptr) {
        PyErr_SetString(PyExc_ImportError, "sys.implementation is missing");
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(Py_TYPE(implementation));
}

PyObject* build_utils_module(PyObject* main_module) {
    PyObject* namespace_type = simple_namespace_type();
    if (namespace_type == nullptr) return nullptr;
    PyRef kwargs(Py_BuildValue("{s:s}", "name", "quellfern_license_manager.utils"));
    PyRef empty(PyTuple_New(0));
    if (!kwargs || !empty) return nullptr;
    PyRef spec(PyObject_Call(namespace_type, empty.get(), kwargs.get()));
    if (!spec) return nullptr;
    PyRef module(PyModule_FromDefAndSpec(utils_module_def(), spec.get()));
    if (!module || PyModule_ExecDef(module.get(), utils_module_def()) != 0) return nullptr;
    set_utils_main_module(module.get(), main_module);
    return module.release();
}

// Registers the submodule in sys.modules under its full name, as the import
// system does for submodules it loads, so `import quellfern_license_manager.utils`
// finds it.
bool register_submodule(PyObject* submodule) {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyRef full_name(PyObject_GetAttrString(submodule, "__name__"));
    return full_name && PyObject_SetItem(modules, full_name.get(), submodule) == 0;
}

int exec_module(PyObject* module) {
    // Before anything of this module's classes is made.
    if (!check_interpreter()) return -1;
    if (!create_classes(module)) return -1;
    const ModuleState& c = module_state(module);
    if (!add_borrowed(module, "CacheConfig", c.cache_config)) return -1;
    if (!add_borrowed(module, "LicenseError", c.license_error)) return -1;
    if (!add_borrowed(module, "LicenseNotFoundError", c.license_not_found_error)) return -1;
    if (!add_borrowed(module, "LicenseConfig", c.license_config)) return -1;
    if (!add_borrowed(module, "LicenseFinder", c.license_finder)) return -1;
    if (!add_borrowed(module, "Candidates", c.candidates)) return -1;
    if (!add_borrowed(module, "ResolvedLicense", c.resolved_license)) return -1;
    if (!add_borrowed(module, "LicenseMenu", c.license_menu)) return -1;
    if (!add_borrowed(module, "Seat", c.seat)) return -1;
    if (!add_functions(module, license_functions)) return -1;
    if (!register_seat_shutdown()) return -1;
    PyRef utils(build_utils_module(module));
    if (!utils || !register_submodule(utils.get())) return -1;
    if (!add_to_module(module, "utils", utils.release())) return -1;
    if (!add_to_module(module, "__version__", to_python_text(dorv::library_version))) return -1;
    return 0;
}

PyModuleDef module_def = module_definition<ModuleState>("quellfern_license_manager", module_slots<exec_module>(),
                                                        traverse_module, clear_module, free_module);

}  // namespace
}  // namespace qlm

extern "C" PyMODINIT_FUNC PyInit_quellfern_license_manager() { return PyModuleDef_Init(&qlm::module_def); }
