// LicenseMenu: builds the core's menu description from Python, turns the
// application's callables into the menu's callbacks, and runs it.
#include <new>
#include <optional>
#include <string>
#include <utility>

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

// Writes out what a callback printed before the menu draws again.
void flush_python_stream(const char* name) {
    PyObject* stream = PySys_GetObject(name);  // borrowed
    if (stream == nullptr || stream == Py_None) return;
    PyRef result(PyObject_CallMethod(stream, "flush", nullptr));
    if (!result) PyErr_Clear();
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

dorv::CoreError python_failure() { return dorv::CoreError::other(exception_text()); }

// Calls `callable` on this thread, attached to the interpreter, with the text
// as its one positional argument (none without it), and converts its result
// with `convert` while still attached. The menu runs without the interpreter
// lock (see without_gil), so this takes it for the call.
template <typename Convert>
auto call_back(PyObject* callable, std::optional<std::string_view> text, Convert convert)
    -> decltype(convert(nullptr)) {
    using Outcome = decltype(convert(nullptr));
    if (!Py_IsInitialized()) return std::unexpected(dorv::CoreError::other("GIL not held"));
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
                                       text_argument, object_argument);
    if (!arguments) return nullptr;
    auto& [label, message, transform] = *arguments;
    return add_entry(self, dorv::MenuEntry::prompt(std::move(label), std::move(message), transform_callback(transform)),
                     transform);
}

PyObject* menu_prompt_then_key(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto arguments =
        convert_arguments("prompt_then_key", args, kwargs, {{"label"}, {"message"}, {"request"}, {"key_message"}},
                          text_argument, text_argument, object_argument, text_argument);
    if (!arguments) return nullptr;
    auto& [label, message, request, key_message] = *arguments;
    return add_entry(self,
                     dorv::MenuEntry::prompt_then_key(std::move(label), std::move(message), request_callback(request),
                                                      std::move(key_message)),
                     request);
}

PyObject* menu_action(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto arguments =
        convert_arguments("action", args, kwargs, {{"label"}, {"callback"}}, text_argument, object_argument);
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
    return with_texts(
        "install_file", args, kwargs, {{"label"}, {"message"}}, [&](std::string label, std::string message) {
            return add_entry(self, dorv::MenuEntry::install_file(std::move(label), std::move(message)), nullptr);
        });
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

PyObject* menu_run(PyObject* self, PyObject*) {
    auto* menu = menu_of(self);
    ExclusiveBorrow borrow(menu->borrow);
    if (!borrow.ok()) return nullptr;
    // The menu writes to the terminal itself; what Python buffered goes first.
    flush_python_stream("stdout");
    auto outcome =
        without_gil([&] { return dorv::run_menu(menu->description, menu->config, menu->cache, interrupt_requested); });
    return license_or_none(std::move(outcome), &menu->config, menu->cache);
}

// ---- the type -----------------------------------------------------------------

PyObject* license_menu_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    auto arguments =
        convert_arguments("LicenseMenu", args, kwargs, {{"config"}, {"header", true}, {"cache_config", true, false}},
                          license_config_argument, text_argument, cache_config_argument);
    if (!arguments) return nullptr;
    auto& [config, header, cache] = *arguments;
    PyRef callables(PyList_New(0));
    if (!callables) return nullptr;
    auto* self = alloc_instance<LicenseMenuObject>(type);
    if (self == nullptr) return nullptr;
    new (&self->borrow) BorrowFlag();
    new (&self->config) dorv::LicenseConfig(*config);
    self->cache = cache;
    new (&self->description) dorv::MenuDescription();
    self->description.header = std::move(header);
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
    method<menu_prompt_key>(
        "prompt_key",
        "prompt_key($self, label, message)\n--\n\n"
        "Adds an entry that asks for a licence key with `message` and installs what the user types. Returns the "
        "menu."),
    method<menu_prompt>(
        "prompt",
        "prompt($self, label, message, transform)\n--\n\n"
        "Adds an entry that asks with `message` and calls transform(text) with the trimmed answer; the str it "
        "returns is installed, None goes back to the menu. Blank answers do not call it. Returns the menu."),
    method<menu_prompt_then_key>(
        "prompt_then_key",
        "prompt_then_key($self, label, message, request, key_message)\n--\n\n"
        "Adds an entry that asks with `message`, calls request(text) with the trimmed answer (for example to have "
        "a key sent by e-mail), then asks for the key with `key_message` and installs it. Returns the menu."),
    method<menu_action>(
        "action",
        "action($self, label, callback)\n--\n\n"
        "Adds an entry that calls callback() without arguments; the str it returns is installed, None goes back "
        "to the menu. Returns the menu."),
    method<menu_install_file>(
        "install_file",
        "install_file($self, label, message)\n--\n\n"
        "Adds an entry that asks for the path of a licence file with `message` and installs the file's text. "
        "Quotes around the path, as a terminal leaves them when a file is dragged into it, are removed. Returns "
        "the menu."),
    method<menu_uninstall>(
        "uninstall",
        "uninstall($self, label)\n--\n\n"
        "Adds an entry that removes the installed licence after a confirmation, keeping this machine's seat. It "
        "is greyed out while no licence is installed. Returns the menu."),
    method<menu_uninstall_and_release_seat>(
        "uninstall_and_release_seat",
        "uninstall_and_release_seat($self, label)\n--\n\n"
        "Adds an entry that removes the installed licence after a confirmation and frees this machine's seat at "
        "the provider's service. It is greyed out while no licence is installed. Returns the menu."),
    method<menu_exit_label>(
        "exit_label",
        "exit_label($self, label)\n--\n\n"
        "Sets the label of the last entry, which leaves the menu (\"Cancel\" unless set). Returns the menu."),
    method<menu_installed_hint>(
        "installed_hint",
        "installed_hint($self, text)\n--\n\n"
        "Sets the line printed under the licence's panel after a successful install (\"License installed.\" "
        "unless set). Returns the menu."),
    method<menu_show_installed>(
        "show_installed",
        "show_installed($self)\n--\n\n"
        "Shows the installed licence and this machine's fingerprint above the menu. Returns the menu."),
    method<menu_run>(
        "run",
        "run($self)\n--\n\n"
        "Runs the menu in the terminal until an install succeeds, returning the installed ResolvedLicense, or "
        "until the user leaves, returning None. Failures of entries are shown in red and the menu goes on; a "
        "failure of the terminal or of reading the store raises."),
    method_end,
};

PyType_Slot license_menu_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("LicenseMenu(config, *, header, cache_config=None)\n--\n\n"
                       "An interactive licence menu for the terminal. `header` is the question above its entries. "
                       "Add entries in the order they are to appear with the builder methods, each of which "
                       "returns the menu, then call run().")},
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

PyObject* make_license_menu_type() { return PyType_FromSpec(&license_menu_spec); }

}  // namespace qlm
