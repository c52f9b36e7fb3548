// LicenseMenu: builds the core's menu description from Python, turns the
// application's callables into the menu's callbacks, and runs it.
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "api_docs.hpp"
#include "binding.hpp"
#include "dorv/menu/menu.hpp"
#include "entry_point.hpp"

namespace qlm {
namespace {

struct LicenseMenuObject {
    PyObject_HEAD BorrowFlag borrow;
    dorv::LicenseConfig config;
    dorv::CacheSettings cache;
    dorv::MenuDescription description;
    // The entries' callables. The entries refer to them by borrowed pointers;
    // this list owns them and shows them to the garbage collector, since a
    // callable may well refer back to the menu.
    PyObject* callables;
};

LicenseMenuObject* menu_of(PyObject* self) { return reinterpret_cast<LicenseMenuObject*>(self); }

// ---- calling back into Python ----------------------------------------------

// Writes out what a callback printed before the menu draws again. An exception
// already pending stays pending.
void flush_python_stream(const char* name) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    take_exception(type, value, traceback);
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (stream != nullptr && stream != Py_None) {
        PyRef result(PyObject_CallMethod(stream, "flush", nullptr));
        if (!result) PyErr_Clear();
    }
    if (type != nullptr) PyErr_Restore(type, value, traceback);
}

// "{type's qualified name}: {str(exception)}" for the exception being raised,
// which is cleared.
std::string exception_text() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    take_exception(type, value, traceback);
    PyRef owned_type(type);
    PyRef owned_value(value);
    PyRef owned_traceback(traceback);

    std::string name = "BaseException";
    PyObject* type_object = value != nullptr ? reinterpret_cast<PyObject*>(Py_TYPE(value)) : type;
    if (type_object != nullptr && PyType_Check(type_object)) {
        PyRef qualified(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type_object)));
        const char* text = qualified ? PyUnicode_AsUTF8AndSize(qualified.get(), nullptr) : nullptr;
        if (text != nullptr) name = text;
        PyErr_Clear();
    }
    std::string message = "<exception str() failed>";
    if (value != nullptr) {
        PyRef described(PyObject_Str(value));
        Py_ssize_t size = 0;
        const char* text = described ? PyUnicode_AsUTF8AndSize(described.get(), &size) : nullptr;
        if (text != nullptr) message.assign(text, static_cast<std::size_t>(size));
        PyErr_Clear();
    }
    return name + ": " + message;
}

// The failure of a callback for the menu. An Exception is the entry's failure,
// shown in red while the menu goes on; anything else (KeyboardInterrupt,
// SystemExit, ...) stays pending and ends the menu, so that run() raises it once
// the terminal is restored.
dorv::CoreError python_failure() {
    if (PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_Exception) == 0) return dorv::cancelled();
    return dorv::CoreError::internal(exception_text());
}

// Calls `callable` on this thread, attached to the interpreter, with the text
// as its one positional argument (none without it), and converts its result
// with `convert` while still attached. The menu runs without the interpreter
// lock (see without_gil), so this takes it for the call.
template <typename Convert>
auto call_back(PyObject* callable, std::optional<std::string_view> text, Convert convert)
    -> decltype(convert(nullptr)) {
    using Outcome = decltype(convert(nullptr));
    if (!Py_IsInitialized()) return std::unexpected(dorv::CoreError::internal("GIL not held"));
    PyGILState_STATE gil = PyGILState_Ensure();
    // An interrupt already pending ends the menu; no more application code runs.
    if (PyErr_Occurred() != nullptr) {
        PyGILState_Release(gil);
        return std::unexpected(dorv::cancelled());
    }
    Outcome outcome = catching(
        [&]() -> Outcome {
            PyRef result;
            if (text) {
                PyRef argument(to_python_text(*text));
                PyRef args(argument ? PyTuple_Pack(1, argument.get()) : nullptr);
                if (!args) return std::unexpected(python_failure());
                result = PyRef(PyObject_CallObject(callable, args.get()));
            } else {
                result = PyRef(PyObject_CallNoArgs(callable));
            }
            if (!result) return std::unexpected(python_failure());
            return convert(result.get());
        },
        [] { return Outcome(std::unexpected(python_failure())); });
    flush_python_stream("stdout");
    flush_python_stream("stderr");
    PyGILState_Release(gil);
    return outcome;
}

// A transform's or action's result: str, None, or the name of another type.
dorv::Result<dorv::CallbackValue> callback_value(PyObject* result) {
    if (result == Py_None) return dorv::CallbackValue::nothing();
    if (PyUnicode_Check(result)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(result, &size);
        if (text == nullptr) return std::unexpected(python_failure());
        return dorv::CallbackValue::of_text(std::string(text, static_cast<std::size_t>(size)));
    }
    std::string name_text = "object";
    PyRef name(type_name(result));
    const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (text != nullptr) name_text = text;
    PyErr_Clear();
    return dorv::CallbackValue::other(std::move(name_text));
}

dorv::TransformCallback transform_callback(PyObject* callable) {
    return [callable](std::string_view text) { return call_back(callable, text, callback_value); };
}

dorv::ActionCallback action_callback(PyObject* callable) {
    return [callable]() { return call_back(callable, std::nullopt, callback_value); };
}

dorv::RequestCallback request_callback(PyObject* callable) {
    return [callable](std::string_view text) {
        // Whatever the request returns is of no interest.
        return call_back(callable, text, [](PyObject*) -> dorv::Status { return {}; });
    };
}

// ---- builders ---------------------------------------------------------------

// Takes the menu for a change; nullptr with "Already borrowed" set while it runs.
template <typename Change>
PyObject* change_menu(PyObject* self, Change change) {
    auto* menu = menu_of(self);
    ExclusiveBorrow borrow(menu->borrow);
    if (!borrow.ok()) return nullptr;
    if (!change(*menu)) return nullptr;
    return Py_NewRef(self);
}

// Adds an entry that keeps `callable` (may be nullptr) alive.
PyObject* add_entry(PyObject* self, dorv::MenuEntry entry, PyObject* callable) {
    return change_menu(self, [&](LicenseMenuObject& menu) {
        if (callable != nullptr) {
            // The collector may have emptied a menu that something still reaches.
            if (menu.callables == nullptr) {
                menu.callables = PyList_New(0);
                if (menu.callables == nullptr) return false;
            }
            if (PyList_Append(menu.callables, callable) != 0) return false;
        }
        menu.description.entries.push_back(std::move(entry));
        return true;
    });
}

PyObject* menu_prompt(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("prompt", args, kwargs, {{"label"}, {"message"}, {"transform"}}, text_argument,
                                       text_argument, callback_argument);
    if (!arguments) return nullptr;
    auto& [label, message, transform] = *arguments;
    return add_entry(self, dorv::MenuEntry::prompt(std::move(label), std::move(message), transform_callback(transform)),
                     transform);
}

PyObject* menu_prompt_then_key(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto arguments =
        convert_arguments("prompt_then_key", args, kwargs, {{"label"}, {"message"}, {"request"}, {"key_message"}},
                          text_argument, text_argument, callback_argument, text_argument);
    if (!arguments) return nullptr;
    auto& [label, message, request, key_message] = *arguments;
    return add_entry(self,
                     dorv::MenuEntry::prompt_then_key(std::move(label), std::move(message), request_callback(request),
                                                      std::move(key_message)),
                     request);
}

PyObject* menu_action(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto arguments =
        convert_arguments("action", args, kwargs, {{"label"}, {"callback"}}, text_argument, callback_argument);
    if (!arguments) return nullptr;
    auto& [label, callback] = *arguments;
    return add_entry(self, dorv::MenuEntry::action(std::move(label), action_callback(callback)), callback);
}

// A builder method whose arguments are all str: converts them in order, then
// hands them to `use`.
template <std::size_t Count, typename Use>
PyObject* with_texts(const char* function, PyObject* args, PyObject* kwargs, const Param (&params)[Count], Use use) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->PyObject* {
        auto arguments = convert_arguments(function, args, kwargs, params, ((void)I, text_argument)...);
        if (!arguments) return nullptr;
        return std::apply(use, std::move(*arguments));
    }
    (std::make_index_sequence<Count>{});
}

PyObject* menu_prompt_key(PyObject* self, PyObject* args, PyObject* kwargs) {
    return with_texts(
        "prompt_key", args, kwargs, {{"label"}, {"message"}}, [&](std::string label, std::string message) {
            return add_entry(self, dorv::MenuEntry::prompt_key(std::move(label), std::move(message)), nullptr);
        });
}

PyObject* menu_install_file(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto arguments =
        convert_arguments("install_file", args, kwargs, {{"label"}, {"message"}, {"key_message", true, false}},
                          text_argument, text_argument, optional_text_argument);
    if (!arguments) return nullptr;
    auto& [label, message, key_message] = *arguments;
    return add_entry(self,
                     dorv::MenuEntry::install_file(std::move(label), std::move(message),
                                                   key_message.value_or(std::string(dorv::default_file_key_message))),
                     nullptr);
}

PyObject* menu_uninstall(PyObject* self, PyObject* args, PyObject* kwargs) {
    return with_texts("uninstall", args, kwargs, {{"label"}}, [&](std::string label) {
        return add_entry(self, dorv::MenuEntry::uninstall(std::move(label)), nullptr);
    });
}

PyObject* menu_uninstall_and_release_seat(PyObject* self, PyObject* args, PyObject* kwargs) {
    return with_texts("uninstall_and_release_seat", args, kwargs, {{"label"}}, [&](std::string label) {
        return add_entry(self, dorv::MenuEntry::uninstall_and_release_seat(std::move(label)), nullptr);
    });
}

PyObject* menu_exit_label(PyObject* self, PyObject* args, PyObject* kwargs) {
    return with_texts("exit_label", args, kwargs, {{"label"}}, [&](std::string label) {
        return change_menu(self, [&](LicenseMenuObject& menu) {
            menu.description.exit_label = std::move(label);
            return true;
        });
    });
}

PyObject* menu_installed_hint(PyObject* self, PyObject* args, PyObject* kwargs) {
    return with_texts("installed_hint", args, kwargs, {{"text"}}, [&](std::string text) {
        return change_menu(self, [&](LicenseMenuObject& menu) {
            menu.description.installed_hint = std::move(text);
            return true;
        });
    });
}

PyObject* menu_show_installed(PyObject* self, PyObject*) {
    return change_menu(self, [](LicenseMenuObject& menu) {
        menu.description.show_installed = true;
        return true;
    });
}

// ---- run --------------------------------------------------------------------

PyObject* menu_run(PyObject* self, PyTypeObject* defining, PyObject* const* args, std::size_t nargs,
                   PyObject* kwnames) {
    if (!no_arguments("LicenseMenu.run", {args, nargs, kwnames})) return nullptr;
    const ModuleState* state = state_of_class(defining);
    if (state == nullptr) return nullptr;
    auto* menu = menu_of(self);
    ExclusiveBorrow borrow(menu->borrow);
    if (!borrow.ok()) return nullptr;
    // The menu writes to the terminal itself; what Python buffered goes first.
    flush_python_stream("stdout");
    auto outcome =
        without_gil([&] { return dorv::run_menu(menu->description, menu->config, menu->cache, interrupt_requested); });
    return license_or_none(*state, std::move(outcome), &menu->config, menu->cache);
}

// ---- the type -----------------------------------------------------------------

PyObject* license_menu_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    const ModuleState* state = state_of_class(type);
    if (state == nullptr) return nullptr;
    auto arguments =
        convert_arguments("LicenseMenu", args, kwargs, {{"config"}, {"header", true}, {"cache_config", true, false}},
                          LicenseConfigArgument{*state}, text_argument, CacheConfigArgument{*state});
    if (!arguments) return nullptr;
    auto& [config, header, cache] = *arguments;
    PyRef callables(PyList_New(0));
    if (!callables) return nullptr;
    dorv::LicenseConfig config_copy(*config);
    dorv::MenuDescription description;
    description.header = std::move(header);
    auto* self = alloc_instance<LicenseMenuObject>(type);
    if (self == nullptr) return nullptr;
    new (&self->borrow) BorrowFlag();
    move_into(self->config, std::move(config_copy));
    self->cache = cache;
    move_into(self->description, std::move(description));
    self->callables = callables.release();
    return reinterpret_cast<PyObject*>(self);
}

int license_menu_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(menu_of(self)->callables);
    return 0;
}

int license_menu_clear(PyObject* self) {
    auto* menu = menu_of(self);
    // The entries point into the list; they go first.
    menu->description.entries.clear();
    Py_CLEAR(menu->callables);
    return 0;
}

void license_menu_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    auto* menu = menu_of(self);
    menu->description.~MenuDescription();
    Py_CLEAR(menu->callables);
    menu->config.~LicenseConfig();
    menu->borrow.~BorrowFlag();
    free_instance(self);
}

PyMethodDef license_menu_methods[] = {
    method<menu_prompt_key>("prompt_key", api_doc::LicenseMenu_prompt_key),
    method<menu_prompt>("prompt", api_doc::LicenseMenu_prompt),
    method<menu_prompt_then_key>("prompt_then_key", api_doc::LicenseMenu_prompt_then_key),
    method<menu_action>("action", api_doc::LicenseMenu_action),
    method<menu_install_file>("install_file", api_doc::LicenseMenu_install_file),
    method<menu_uninstall>("uninstall", api_doc::LicenseMenu_uninstall),
    method<menu_uninstall_and_release_seat>("uninstall_and_release_seat",
                                            api_doc::LicenseMenu_uninstall_and_release_seat),
    method<menu_exit_label>("exit_label", api_doc::LicenseMenu_exit_label),
    method<menu_installed_hint>("installed_hint", api_doc::LicenseMenu_installed_hint),
    method<menu_show_installed>("show_installed", api_doc::LicenseMenu_show_installed),
    method<menu_run>("run", api_doc::LicenseMenu_run),
    method_end,
};

PyType_Slot license_menu_slots[] = {
    {Py_tp_doc, const_cast<char*>(api_doc::LicenseMenu)},
    slot<license_menu_new>(Py_tp_new),
    {Py_tp_dealloc, reinterpret_cast<void*>(license_menu_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(license_menu_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(license_menu_clear)},
    {Py_tp_methods, license_menu_methods},
    {0, nullptr},
};

PyType_Spec license_menu_spec = {"quellfern_license_manager.LicenseMenu", sizeof(LicenseMenuObject), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, license_menu_slots};

}  // namespace

PyObject* make_license_menu_type(PyObject* module) {
    return PyType_FromModuleAndSpec(module, &license_menu_spec, nullptr);
}

}  // namespace qlm
