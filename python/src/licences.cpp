// The licence functions and records: status, install, installed, uninstall,
// LicenseFinder, Candidates and ResolvedLicense.
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "binding.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/present/present.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/keygen/lease.hpp"
#include "dorv/sources/sources.hpp"
#include "entry_point.hpp"

namespace qlm {
namespace {

// ---- ResolvedLicense ------------------------------------------------------

struct ResolvedLicenseObject {
    // PyObject_HEAD has to stay first: the methods cast between PyObject* and this struct. The
    // members after it are C++ objects in memory that Python allocates, so wrap_resolved_license()
    // constructs them in place and resolved_license_dealloc() destroys them by hand.
    PyObject_HEAD dorv::ResolvedLicense license;
    // What the licence was resolved under: what keep_alive() makes its provider from.
    std::optional<dorv::LicenseConfig> config;
    // Only assigned and never destroyed explicitly, unlike the two members above. A cache setting
    // that owned memory would need a placement new and a destructor call as well.
    dorv::CacheSettings cache;
};

// The cast is unchecked: it relies on the interpreter passing only instances of this type to the
// type's own getters and methods. The reference is good for as long as the caller holds self.
const dorv::ResolvedLicense& record_of(PyObject* self) {
    return reinterpret_cast<ResolvedLicenseObject*>(self)->license;
}

// Python knows nothing of the C++ members, so their destructors run here, in reverse order of
// construction, and the memory goes last because the members live in it. A new member with a
// destructor has to be added here too.
void resolved_license_dealloc(PyObject* self) {
    reinterpret_cast<ResolvedLicenseObject*>(self)->config.~optional();
    reinterpret_cast<ResolvedLicenseObject*>(self)->license.~ResolvedLicense();
    free_instance(self);
}

PyObject* resolved_license_license(PyObject* self, void*) {
    const auto& record = record_of(self);
    // A record can exist without data, for instance when its source could not be read; the
    // attribute is then None rather than an error.
    if (!record.data) Py_RETURN_NONE;
    DictKeys keys;
    return licence_dict(*record.data, keys);
}

PyObject* resolved_license_id(PyObject* self, void*) { return to_python_optional_text(record_of(self).id()); }
PyObject* resolved_license_expiry(PyObject* self, void*) {
    return to_python_optional_instant(record_of(self).expiry());
}
PyObject* resolved_license_lease_expiry(PyObject* self, void*) {
    // Read from the store on every access: a renewed lease gives a later instant.
    auto expiry = without_gil([&] { return dorv::keygen::lease_expiry(record_of(self)); });
    // Two layers of optional: an empty outer one means the call failed with a Python exception
    // pending, while an empty inner one is an ordinary answer that becomes None on the next line.
    if (!expiry) return nullptr;
    return to_python_optional_instant(*expiry);
}
PyObject* resolved_license_licensee_name(PyObject* self, void*) {
    return to_python_optional_text(record_of(self).licensee_name());
}
PyObject* resolved_license_licensee_email(PyObject* self, void*) {
    return to_python_optional_text(record_of(self).licensee_email());
}

PyObject* resolved_license_licensed_to(PyObject* self, void*) {
    return to_python_optional_text(dorv::licensed_to(record_of(self)));
}

// Judged at each access: expiry and the clock move on. The judgement reads this
// machine's identity from a file.
PyObject* resolved_license_problem(PyObject* self, void*) {
    auto problem = without_gil([&] { return dorv::license_problem(record_of(self)); });
    // Tests only whether the judgement could be made. A licence that has no problem passes this
    // test and gives None below.
    if (!problem) return nullptr;
    return to_python_optional_text(*problem);
}
PyObject* resolved_license_is_valid(PyObject* self, void*) {
    const auto& record = record_of(self);
    // Missing data already decides the answer, so the judgement and its file read are skipped.
    if (!record.data) Py_RETURN_FALSE;
    auto problem = without_gil([&] { return dorv::license_problem(record); });
    if (!problem) return nullptr;
    // The outer optional is known to be filled here; the inner one holds the problem text. No text
    // means valid: an inner "expired" gives False, an empty inner optional gives True.
    return PyBool_FromLong(!*problem);
}

// The panel text for pretty_format/pretty_print, or nullptr with an exception set.
std::optional<std::string> panel_text(const char* function, PyObject* self, PyObject* args, PyObject* kwargs) {
    // Each row in braces is a parameter's name, whether it is keyword-only and whether it is
    // required; {"show_key", false, false} is thus optional and may be given by position. One
    // converter per row follows, in the same order.
    auto arguments = convert_arguments(function, args, kwargs, {{"show_key", false, false}}, flag_argument);
    if (!arguments) return std::nullopt;
    const auto [show_key] = *arguments;
    // What the panel shows beyond the licence (a Keygen licence's seats) is
    // asked of the service first; rendering asks nothing.
    auto text = without_gil([&]() -> dorv::Result<std::string> {
        const dorv::ResolvedLicense& record = record_of(self);
        // DORV_TRY leaves the lambda with the error when the request fails, so no panel is drawn
        // from partial facts. interrupt_requested is handed on so that a signal can end the wait.
        DORV_TRY(live_facts, dorv::fetch_live_facts(record, interrupt_requested));
        return dorv::render_panel(record, show_key, std::move(live_facts));
    });
    // Failure comes in two kinds. Here the exception is already set; below, the core returned an
    // error as a value, which still has to be raised. Both reach the callers as nullopt, so they
    // need only one test.
    if (!text) return std::nullopt;
    if (!*text) {
        raise_core_error(text->error());
        return std::nullopt;
    }
    return std::move(**text);
}

PyObject* resolved_license_pretty_format(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto text = panel_text("pretty_format", self, args, kwargs);
    if (!text) return nullptr;
    return to_python_text(*text);
}

// Writes to file descriptor 1 itself, past any replacement of sys.stdout.
PyObject* resolved_license_pretty_print(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto text = panel_text("pretty_print", self, args, kwargs);
    if (!text) return nullptr;
    // Appended to the same buffer, so that the line feed goes through the same loop and error
    // handling as the panel.
    text->push_back('\n');
    // A pipe to a slow reader may keep the write waiting. Gives 0 or the errno.
    auto failure = without_gil([&] {
        // A view of what is still unwritten; the string itself stays unchanged and outlives the
        // lambda.
        std::string_view rest(*text);
        while (!rest.empty()) {
            const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (written < 0) {
                // A signal may break off the write before a byte has gone out. The write is tried
                // again unless the signal asks the program to stop; then EINTR is returned as the
                // failure, so that a blocked pipe cannot hold up Ctrl-C.
                if (errno == EINTR && !interrupt_requested()) continue;
                return errno;
            }
            // write() may take only part of the text: with 100 bytes left and 60 written, the next
            // round starts at byte 60 and sends the last 40.
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        return 0;
    });
    if (!failure) return nullptr;
    if (*failure != 0) {
        // Set again from the saved value because attaching to the interpreter may have changed
        // errno. For EINTR, PyErr_SetFromErrno first runs the pending signal handlers, and an
        // exception from one of them, such as KeyboardInterrupt, takes the place of the OSError.
        errno = *failure;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    Py_RETURN_NONE;
}

PyObject* resolved_license_keep_alive(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto arguments =
        convert_arguments("keep_alive", args, kwargs, {{"on_lost", false, false}, {"release_on_exit", false, false}},
                          callable_argument, release_argument);
    if (!arguments) return nullptr;
    const auto [on_lost, release] = *arguments;
    auto* object = reinterpret_cast<ResolvedLicenseObject*>(self);
    // The configuration is empty when wrap_resolved_license() was given a null config. Without it
    // no provider can be made to renew the seat, so the call fails before anything is started.
    if (!object->config) {
        PyErr_SetString(PyExc_RuntimeError, "this licence was not resolved under a configuration");
        return nullptr;
    }
    // self goes along with the record because on_lost is called with the Python licence object,
    // not only with the core's data.
    return start_seat(self, object->license, *object->config, object->cache, on_lost, release);
}

// method<> derives the calling convention from each function's parameters, so only names and texts
// stand here. The part of a text before the "--" line becomes the signature that inspect shows; it
// is kept in step by hand with the rows given to convert_arguments().
PyMethodDef resolved_license_methods[] = {
    method<resolved_license_keep_alive>(
        "keep_alive",
        "keep_alive($self, on_lost=None, release_on_exit=None)\n--\n\n"
        "Keeps the licence's seat while the application runs and returns the Seat; use it as a context manager "
        "(`with licence.keep_alive() as seat: ...`) or call seat.stop(). A native thread renews what the service "
        "needs renewed (a Keygen heartbeat lease at half the heartbeat window, a LicenseSpring floating slot at "
        "half its timeout) and watches the licence's expiry and check-out window. When the seat is lost, "
        "on_lost(licence, problem) is called once on that thread. When the seat ends, release_on_exit=None gives "
        "back floating seats, True also deactivates this machine at Keygen, False gives back nothing."),
    method<resolved_license_pretty_format>(
        "pretty_format",
        "pretty_format($self, show_key=False)\n--\n\n"
        "The licence's details as a panel of labelled rows, followed by the line naming where it was found. The "
        "panel is boxed to the width of the controlling terminal when it has one, and coloured when standard "
        "output is a terminal and NO_COLOR is not set. Licence keys are shown only with show_key=True."),
    method<resolved_license_pretty_print>(
        "pretty_print",
        "pretty_print($self, show_key=False)\n--\n\n"
        "Writes pretty_format(show_key) and a line feed to the process's standard output (file descriptor 1, "
        "not sys.stdout)."),
    method_end,
};

// Builds a two-entry dictionary whose second key depends on the kind: a variable APP_KEY gives
// {"kind": "env", "var": "APP_KEY"}, an installed file gives {"kind": "installed", "path": ...}.
PyObject* resolved_license_source(PyObject* self, void*) {
    const auto& source = record_of(self).source;
    bool env = source.kind == dorv::LicenseSource::Kind::Env;
    PyRef dict(PyDict_New());
    PyRef kind(to_python_text(env ? "env" : "installed"));
    // A variable's name is plain text, whereas a store path goes through the path conversion.
    PyRef value(env ? to_python_text(source.value) : to_python_path(source.value));
    // One test covers all three objects; whichever were made are released by their PyRef on
    // return.
    if (!dict || !kind || !value) return nullptr;
    if (PyDict_SetItemString(dict.get(), "kind", kind.get()) != 0 ||
        PyDict_SetItemString(dict.get(), env ? "var" : "path", value.get()) != 0) {
        return nullptr;
    }
    // PyDict_SetItemString takes references of its own, so kind and value may be released here
    // while the dictionary lives on.
    return dict.release();
}

// getter<> leaves the setter null, so assigning to one of these attributes raises AttributeError.
// The values are worked out from the record when read; none is kept as a Python object.
PyGetSetDef resolved_license_getset[] = {
    getter<resolved_license_license>(
        "license", "The licence data as a dictionary (a new dict on each access), or None when nothing could be read."),
    getter<resolved_license_id>("id", "The provider's identifier of the licence; what uninstall() takes."),
    getter<resolved_license_expiry>("expiry", "When the licence expires (timezone-aware UTC), or None."),
    getter<resolved_license_lease_expiry>(
        "lease_expiry", "When this machine's lease on a Keygen online licence runs out (timezone-aware UTC), or None."),
    getter<resolved_license_licensee_name>("licensee_name", "Whom the licence was issued to, or None."),
    getter<resolved_license_licensee_email>("licensee_email", "The licensee's e-mail address, or None."),
    getter<resolved_license_licensed_to>(
        "licensed_to",
        "The licensee in one line: the name, the name with the masked e-mail address (\"Ada (a\u2026@example.com)\"), "
        "or the masked address alone; None when neither is known."),
    getter<resolved_license_problem>(
        "problem",
        "None when the licence can be used here and now; otherwise one line saying why not: what kept the key or "
        "file from being read or trusted, the licence service's answer, blocked or not enabled at the vendor, "
        "expired, issued for other machines, or a system clock turned back. Judged again at each access."),
    getter<resolved_license_is_valid>(
        "is_valid", "True when there is licence data and no problem: the licence can be used here and now."),
    getter<resolved_license_source>(
        "source",
        "Where the licence was found: {\"kind\": \"env\", \"var\": ...} or {\"kind\": \"installed\", \"path\": ...}."),
    getter_end,
};

// The dealloc function goes in directly rather than through slot<>: it returns void, and
// entry_point<> can report failure only through a pointer or an integer. The destructors it runs
// must therefore not throw.
PyType_Slot resolved_license_slots[] = {
    {Py_tp_doc, const_cast<char*>("One licence as resolved from a source: its data, identifier, expiry, licensee "
                                  "and where it was found.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(resolved_license_dealloc)},
    {Py_tp_getset, resolved_license_getset},
    {Py_tp_methods, resolved_license_methods},
    {0, nullptr},
};

// Instantiation from Python is disallowed because the members are constructed only in
// wrap_resolved_license(); an instance made any other way would reach dealloc with raw memory.
// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed either.
PyType_Spec resolved_license_spec = {"quellfern_license_manager.ResolvedLicense", sizeof(ResolvedLicenseObject), 0,
                                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, resolved_license_slots};

// ---- Candidates -----------------------------------------------------------

struct CandidatesObject {
    // Guards the iterator while next() runs without the interpreter lock, when other Python
    // threads can reach the same object.
    PyObject_HEAD BorrowFlag borrow;
    // Holds the position of the iteration: each next() changes it.
    dorv::Candidates candidates;
    // Copied from the finder and handed to each licence that comes out, so the iterator does not
    // need the finder to stay alive for it.
    dorv::LicenseConfig config;
    dorv::CacheSettings cache;
};

// Counterpart of the placement news in license_finder_candidates(): the same three members,
// destroyed in reverse order.
void candidates_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<CandidatesObject*>(self);
    object->config.~LicenseConfig();
    object->candidates.~Candidates();
    object->borrow.~BorrowFlag();
    free_instance(self);
}

// Resolves one more licence per call. Steps that are never reached cost nothing, so a caller that
// breaks out of its loop early saves the remaining resolutions.
PyObject* candidates_next(PyObject* self) {
    auto* object = reinterpret_cast<CandidatesObject*>(self);
    // Taken before the lock is released and given back after it is held again. If two threads call
    // next() on the same iterator, the second gets an exception instead of advancing it in the
    // middle of the first one's step.
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    auto next = without_gil([&] { return object->candidates.next(); });
    if (!next) return nullptr;
    // Null with no exception set is how tp_iternext reports the end; the line above returns the
    // same null, but with an exception pending.
    if (!*next) return nullptr;  // StopIteration
    // The record is moved out since nothing else uses it; the configuration is copied into the new
    // object, so keep_alive() works after the iterator is gone.
    return wrap_resolved_license(std::move(**next), &object->config, object->cache);
}

// candidates_next runs C++ code that may throw and so gets the guard of slot<>. PyObject_SelfIter
// is the interpreter's own function and needs none; it makes iter(candidates) the same object, so
// a second loop continues where the first stopped.
PyType_Slot candidates_slots[] = {
    {Py_tp_doc, const_cast<char*>("The licences a LicenseFinder found, resolved one at a time as iteration "
                                  "advances.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(candidates_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    slot<candidates_next>(Py_tp_iternext),
    {0, nullptr},
};

// No instantiation from Python: only license_finder_candidates() constructs the members that
// dealloc later destroys.
PyType_Spec candidates_spec = {"quellfern_license_manager.Candidates", sizeof(CandidatesObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, candidates_slots};

// ---- LicenseFinder --------------------------------------------------------

struct LicenseFinderObject {
    // Exclusive while a step is added, shared while the steps are read. Searches may overlap, but
    // the vector cannot grow under one that runs without the interpreter lock.
    PyObject_HEAD BorrowFlag borrow;
    dorv::LicenseConfig config;
    dorv::CacheSettings cache;
    // In the order of the check_env() and check_installed() calls, which is also the search order.
    // Duplicates are kept.
    std::vector<dorv::KeySource> steps;
};

PyObject* license_finder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("LicenseFinder", args, kwargs, {{"config"}, {"cache_config", true, false}},
                                       license_config_argument, cache_config_argument);
    // The arguments are converted before the object is allocated, so a bad argument leaves nothing
    // half built to clean up.
    if (!arguments) return nullptr;
    const auto& [config, cache] = *arguments;
    auto* self = alloc_instance<LicenseFinderObject>(type);
    if (self == nullptr) return nullptr;
    // From here to the end there is no error return: dealloc destroys all of these members and
    // must not meet one that was never constructed.
    new (&self->borrow) BorrowFlag();
    // The converter yields a pointer, so the configuration is copied and the finder does not
    // depend on the argument object staying alive.
    new (&self->config) dorv::LicenseConfig(*config);
    self->cache = cache;
    new (&self->steps) std::vector<dorv::KeySource>();
    return reinterpret_cast<PyObject*>(self);
}

// Also runs for a finder to which no step was added; the vector is then empty but constructed.
void license_finder_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    object->steps.~vector();
    object->config.~LicenseConfig();
    object->borrow.~BorrowFlag();
    free_instance(self);
}

PyObject* license_finder_check_env(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("check_env", args, kwargs, {{"var"}, {"key_var", false, false}}, text_argument,
                                       optional_text_argument);
    if (!arguments) return nullptr;
    // Bound as non-const so that the text can be moved into the step below.
    auto& [var, key_var] = *arguments;
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    // Adding a step may reallocate the vector. While candidates() or find() on another thread is
    // reading it, this borrow fails and the call raises instead.
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    object->steps.push_back(dorv::KeySource::env_var(std::move(var), key_var.value_or(std::string())));
    // A new reference to the same finder, not a copy, which allows chains such as
    // finder.check_env("APP_KEY").check_installed().find(). Each call changes the finder it was
    // made on.
    return Py_NewRef(self);
}

PyObject* license_finder_check_installed(PyObject* self, PyObject*) {
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    object->steps.push_back(dorv::KeySource::installed_store());
    // As in check_env(), the finder itself is returned for chaining.
    return Py_NewRef(self);
}

PyObject* license_finder_candidates(PyObject* self, PyObject*) {
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    // Shared, because the finder is only read; it stays in force until the new object has its
    // copies of the settings.
    SharedBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    auto made = without_gil(
        [&] { return dorv::make_candidates(object->config, object->cache, object->steps, interrupt_requested); });
    if (!made) return nullptr;
    // raise_core_error() sets the exception and its result is returned as this function's null.
    if (!*made) return raise_core_error(made->error());
    // Allocated only once the core has succeeded. The members are then constructed without an
    // error return in between, as dealloc requires.
    auto* candidates = alloc_instance<CandidatesObject>(classes().candidates);
    if (candidates == nullptr) return nullptr;
    new (&candidates->borrow) BorrowFlag();
    new (&candidates->candidates) dorv::Candidates(std::move(**made));
    new (&candidates->config) dorv::LicenseConfig(object->config);
    candidates->cache = object->cache;
    return reinterpret_cast<PyObject*>(candidates);
}

// Does in one call what looping over candidates() and testing is_valid would do, without making a
// Python object for the licences it passes over.
PyObject* license_finder_find(PyObject* self, PyObject*) {
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    // A shared borrow is enough: the candidates that advance are local to the lambda below and no
    // other thread can see them, unlike those of a Candidates object.
    SharedBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    auto found = without_gil([&]() -> dorv::Result<std::optional<dorv::ResolvedLicense>> {
        DORV_TRY(made, dorv::make_candidates(object->config, object->cache, object->steps, interrupt_requested));
        return dorv::first_valid(made);
    });
    // Unpacks the three possible outcomes: a failure, no valid licence (None) or the licence
    // found.
    return license_or_none(std::move(found), &object->config, object->cache);
}

PyMethodDef license_finder_methods[] = {
    method<license_finder_check_env>("check_env",
                                     "check_env($self, var, key_var=None)\n--\n\n"
                                     "Adds a step that looks for a key or licence file in the environment variable "
                                     "`var`; an encrypted Keygen licence file there is decrypted with the licence "
                                     "key in the environment variable `key_var`. Returns the finder."),
    method<license_finder_check_installed>(
        "check_installed",
        "check_installed($self)\n--\n\nAdds a step that visits the installed licences. Returns "
        "the finder."),
    method<license_finder_candidates>(
        "candidates",
        "candidates($self)\n--\n\n"
        "Reads the environment variables and the store listing now and returns an iterator that resolves one "
        "licence at a time, in the order of the steps."),
    method<license_finder_find>(
        "find",
        "find($self)\n--\n\n"
        "The first licence that can be used here and now (is_valid), or None. Candidates are resolved lazily in "
        "the order of the steps and the search stops at the first valid one; those it passes over have been "
        "resolved as usual (an online key may have activated this machine on the way)."),
    method_end,
};

// The constructor gets the guard of slot<> because it copies C++ objects and may run out of
// memory.
PyType_Slot license_finder_slots[] = {
    {Py_tp_doc, const_cast<char*>("LicenseFinder(config, *, cache_config=None)\n--\n\n"
                                  "Looks for licences in environment variables and in the installed store, in "
                                  "the order the steps were added.")},
    slot<license_finder_new>(Py_tp_new),
    {Py_tp_dealloc, reinterpret_cast<void*>(license_finder_dealloc)},
    {Py_tp_methods, license_finder_methods},
    {0, nullptr},
};

// Unlike the other two types this one may be called from Python, since license_finder_new()
// constructs its members. It still cannot be subclassed.
PyType_Spec license_finder_spec = {"quellfern_license_manager.LicenseFinder", sizeof(LicenseFinderObject), 0,
                                   Py_TPFLAGS_DEFAULT, license_finder_slots};

// ---- module functions -----------------------------------------------------

PyObject* license_list(const std::vector<dorv::ResolvedLicense>& licenses, const dorv::LicenseConfig& config,
                       dorv::CacheSettings cache) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& license : licenses) {
        // Each record and the configuration are copied into the item. PyList_Append takes its own
        // reference, so the PyRef can drop the item at the end of each round, and an early return
        // frees the partial list.
        PyRef item(wrap_resolved_license(license, &config, cache));
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
}

PyObject* status_function(PyObject*, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("status", args, kwargs, {{"config"}, {"cache_config", true, false}},
                                       license_config_argument, cache_config_argument);
    if (!arguments) return nullptr;
    const auto& [config, cache] = *arguments;
    // The lock is released for the whole listing, as each licence may wait for its service. The
    // arguments stay in this frame, so the references the lambda captures remain good.
    auto result = without_gil([&] { return dorv::status(*config, cache, interrupt_requested); });
    if (!result) return nullptr;
    if (!*result) return raise_core_error(result->error());
    return license_list(**result, *config, cache);
}

PyObject* install_function(PyObject*, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments(
        "install", args, kwargs,
        {{"config"}, {"key_or_file_contents"}, {"license_key", false, false}, {"cache_config", true, false}},
        license_config_argument, text_argument, optional_text_argument, cache_config_argument);
    if (!arguments) return nullptr;
    const auto& [config, text, license_key, cache] = *arguments;
    auto installed = without_gil([&]() -> dorv::Result<dorv::ResolvedLicense> {
        // The provider lives only for this call. If it cannot be made, DORV_TRY returns the error
        // and nothing is installed.
        DORV_TRY(provider, dorv::make_provider(*config, cache, interrupt_requested));
        // The text and the optional licence key are passed on without copying the key: the view
        // points into the converted arguments, which outlive the call.
        return dorv::install_text(*provider, text,
                                  license_key ? std::optional<std::string_view>(*license_key) : std::nullopt);
    });
    if (!installed) return nullptr;
    if (!*installed) return raise_core_error(installed->error());
    return wrap_resolved_license(std::move(**installed), config, cache);
}

PyObject* installed_function(PyObject*, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("installed", args, kwargs, {{"config"}}, license_config_argument);
    if (!arguments) return nullptr;
    // A single converter still gives a tuple, hence std::get. The pointer is only borrowed for the
    // length of the call.
    const dorv::LicenseConfig* config = std::get<0>(*arguments);
    auto result = without_gil([&] { return dorv::installed(*config); });
    if (!result) return nullptr;
    if (!*result) return raise_core_error(result->error());
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    // Shared by all entries, so a key that occurs in every licence is made into a Python string
    // once. It has to outlive the loop, because the two keys below are borrowed from it.
    DictKeys keys;
    PyObject* path_key = keys.key("path");
    // The dictionary key "license", not a licence key.
    PyObject* license_key = keys.key("license");
    if (path_key == nullptr || license_key == nullptr) return nullptr;
    for (const auto& license : **result) {
        // Checked before the conversion to give this particular error. One such path fails the
        // whole call, and the entries made so far are dropped with the list.
        if (!dorv::is_valid_utf8(license.source.value)) {
            PyErr_SetString(PyExc_Exception, "path contains invalid UTF-8 characters");
            return nullptr;
        }
        PyRef entry(PyDict_New());
        PyRef path(to_python_text(license.source.value));
        if (!entry || !path || PyDict_SetItem(entry.get(), path_key, path.get()) != 0) return nullptr;
        // A licence that could not be read is still listed, with None as its data. Py_NewRef is
        // needed because the PyRef releases what it holds.
        PyRef data(license.data ? licence_dict(*license.data, keys) : Py_NewRef(Py_None));
        if (!data || PyDict_SetItem(entry.get(), license_key, data.get()) != 0) return nullptr;
        if (PyList_Append(list.get(), entry.get()) != 0) return nullptr;
    }
    return list.release();
}

PyObject* uninstall_function(PyObject*, PyObject* args, PyObject* kwargs) {
    auto arguments =
        convert_arguments("uninstall", args, kwargs,
                          {{"config"}, {"id_or_key"}, {"release_seat", true, false}, {"cache_config", true, false}},
                          license_config_argument, text_argument, flag_argument, cache_config_argument);
    if (!arguments) return nullptr;
    const auto& [config, id_or_key, release_seat, cache] = *arguments;
    auto removed = without_gil([&]() -> dorv::Status {
        DORV_TRY(provider, dorv::make_provider(*config, cache, interrupt_requested));
        // The outcome is a Status, which carries only success or an error; an identifier that
        // matches nothing arrives as such an error and is raised below.
        return provider->uninstall(id_or_key, release_seat);
    });
    if (!removed) return nullptr;
    if (!*removed) return raise_core_error(removed->error());
    Py_RETURN_NONE;
}

}  // namespace

// Defined outside the unnamed namespace so that it can be named from other source files. These are
// module functions, so their signatures have no $self and their first parameter goes unused.
PyMethodDef licence_functions[] = {
    method<install_function>(
        "install",
        "install(config, key_or_file_contents, license_key=None, *, cache_config=None)\n--\n\n"
        "Installs a licence from a key or the whole text of a licence file (surrounding white space is ignored) "
        "and returns it. A licence that is already installed is returned as stored. An encrypted Keygen licence "
        "file (what a connected device checks out for a machine without network) needs its `license_key`: it "
        "decrypts the file, which is then stored as given, without network, with the key beside it."),
    method<uninstall_function>(
        "uninstall",
        "uninstall(config, id_or_key, *, release_seat=False, cache_config=None)\n--\n\n"
        "Removes the installed licence whose identifier or key is `id_or_key`. With release_seat=True an online "
        "provider also frees this machine's seat, best effort. Raises LicenseNotFoundError when nothing matches."),
    method<installed_function>("installed",
                               "installed(config)\n--\n\n"
                               "Lists the installed licences as dictionaries with \"path\" and \"license\", "
                               "without any network access."),
    method<status_function>("status",
                            "status(config, *, cache_config=None)\n--\n\n"
                            "Lists the installed licences, each resolved again now (online providers ask their "
                            "service)."),
    method_end,
};

// Each call makes a new, separate type and returns a new reference, or null with an exception set.
// Instances are allocated from the types in classes(), so those must be filled in before the first
// licence or iterator is made.
PyObject* make_license_finder_type() { return PyType_FromSpec(&license_finder_spec); }
PyObject* make_candidates_type() { return PyType_FromSpec(&candidates_spec); }
PyObject* make_resolved_license_type() { return PyType_FromSpec(&resolved_license_spec); }

// The one place where a ResolvedLicense object is built. The licence comes by value: callers that
// are done with theirs move it in, and license_list() has it copied.
PyObject* wrap_resolved_license(dorv::ResolvedLicense license, const dorv::LicenseConfig* config,
                                dorv::CacheSettings cache) {
    auto* object = alloc_instance<ResolvedLicenseObject>(classes().resolved_license);
    if (object == nullptr) return nullptr;
    new (&object->license) dorv::ResolvedLicense(std::move(license));
    // Constructed empty before the assignment below, which would otherwise act on raw memory. With
    // a null config it stays empty, and keep_alive() then refuses.
    new (&object->config) std::optional<dorv::LicenseConfig>();
    if (config != nullptr) object->config = *config;
    object->cache = cache;
    return reinterpret_cast<PyObject*>(object);
}

PyObject* license_or_none(std::optional<dorv::Result<std::optional<dorv::ResolvedLicense>>> outcome,
                          const dorv::LicenseConfig* config, dorv::CacheSettings cache) {
    // Peels off three layers in turn: an empty outer optional has its exception already set, a
    // Result with an error is raised here, and an empty inner optional is a search that found
    // nothing and gives None.
    if (!outcome) return nullptr;
    auto& result = *outcome;
    if (!result) return raise_core_error(result.error());
    std::optional<dorv::ResolvedLicense>& licence = *result;
    if (!licence) Py_RETURN_NONE;
    return wrap_resolved_license(std::move(*licence), config, cache);
}

}  // namespace qlm
