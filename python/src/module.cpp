// The module frame: the interpreter check, then initialisation in steps, each
// member joining __all__ as it is added, and the utils submodule.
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

// Classes and exceptions are made once per process (the datetime values on
// first use, datetime_values.cpp).
bool create_classes() {
    ModuleClasses& c = classes();
    if (c.resolved_license != nullptr) return true;
    PyRef cache_config(make_cache_config_type());
    PyRef license_error(PyErr_NewExceptionWithDoc("quellfern_license_manager.LicenseError", api_doc::LicenseError,
                                                  PyExc_RuntimeError, nullptr));
    if (!cache_config || !license_error) return false;
    PyRef not_found(PyErr_NewExceptionWithDoc("quellfern_license_manager.LicenseNotFoundError",
                                              api_doc::LicenseNotFoundError, license_error.get(), nullptr));
    PyRef license_config(make_license_config_type());
    PyRef finder(make_license_finder_type());
    PyRef candidates(make_candidates_type());
    PyRef resolved(make_resolved_license_type());
    PyRef menu(make_license_menu_type());
    PyRef seat(make_seat_type());
    if (!not_found || !license_config || !finder || !candidates || !resolved || !menu || !seat) return false;

    c.cache_config = cache_config.release();
    c.license_error = license_error.release();
    c.license_not_found_error = not_found.release();
    c.license_config = license_config.release();
    c.license_finder = finder.release();
    c.candidates = candidates.release();
    c.license_menu = menu.release();
    c.seat = seat.release();
    c.resolved_license = resolved.release();
    return true;
}

// The module keeps process-wide class objects, so it serves one interpreter.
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

PyObject* build_utils_module() {
    PyObject* namespace_type = simple_namespace_type();
    if (namespace_type == nullptr) return nullptr;
    PyRef kwargs(Py_BuildValue("{s:s}", "name", "quellfern_license_manager.utils"));
    PyRef empty(PyTuple_New(0));
    if (!kwargs || !empty) return nullptr;
    PyRef spec(PyObject_Call(namespace_type, empty.get(), kwargs.get()));
    if (!spec) return nullptr;
    PyRef module(PyModule_FromDefAndSpec(utils_module_def(), spec.get()));
    if (!module || PyModule_ExecDef(module.get(), utils_module_def()) != 0) return nullptr;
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
    // Before anything of this process's classes reaches the module.
    if (!check_interpreter()) return -1;
    if (!create_classes()) return -1;
    const ModuleClasses& c = classes();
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
    PyRef utils(build_utils_module());
    if (!utils || !register_submodule(utils.get())) return -1;
    if (!add_to_module(module, "utils", utils.release())) return -1;
    if (!add_to_module(module, "__version__", to_python_text(dorv::library_version))) return -1;
    return 0;
}

PyModuleDef module_def = module_definition("quellfern_license_manager", module_slots<exec_module>());

}  // namespace
}  // namespace qlm

extern "C" PyMODINIT_FUNC PyInit_quellfern_license_manager() { return PyModuleDef_Init(&qlm::module_def); }
