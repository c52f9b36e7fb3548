// The licence functions and records: status, install, installed, uninstall, the offline requests,
// LicenseFinder, Candidates and ResolvedLicense.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "api_docs.hpp"
#include "binding.hpp"
#include "dorv/present/present.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/sources/sources.hpp"
#include "dorv/store/trusted_time.hpp"
#include "dorv/term/output.hpp"
#include "entry_point.hpp"

namespace qlm {
namespace {

// ---- ResolvedLicense ------------------------------------------------------

struct ResolvedLicenseObject {
    // The record's data may be absent, which is how an unreadable licence is held, so code that
    // looks inside data tests for it first. The C++ members here are put in place by
    // wrap_resolved_license() after allocation and destroyed by hand in the dealloc function; a
    // new member with a destructor needs a line in both.
    PyObject_HEAD dorv::ResolvedLicense license;
    // What the licence was resolved under: what keep_alive() makes its provider from.
    std::optional<dorv::LicenseConfig> config;
    // Goes together with config into the calls that may ask the service: the panel, record_usage()
    // and keep_alive().
    dorv::CacheSettings cache;
    // The frozenset of entitlements once they are known for good (they change
    // neither with time nor with another read); a new reference, or nullptr.
    PyObject* settled_entitlements;
};

// The reference points into the Python object and lasts as long as it does. The caller of a getter
// or method holds self for the length of the call, so the reference may also be used while the
// interpreter lock is released.
const dorv::ResolvedLicense& record_of(PyObject* self) {
    return reinterpret_cast<ResolvedLicenseObject*>(self)->license;
}

// The members live inside the object's own memory, so they are destroyed one by one before
// free_instance() gives that memory back. settled_entitlements may still be nullptr here, which
// Py_XDECREF accepts.
void resolved_license_dealloc(PyObject* self) {
    Py_XDECREF(reinterpret_cast<ResolvedLicenseObject*>(self)->settled_entitlements);
    reinterpret_cast<ResolvedLicenseObject*>(self)->config.~optional();
    reinterpret_cast<ResolvedLicenseObject*>(self)->license.~ResolvedLicense();
    free_instance(self);
}

// Builds a new dict at each access, so a caller who changes it does not change the record. None
// means the licence could not be read.
PyObject* resolved_license_license(PyObject* self, void*) {
    const auto& record = record_of(self);
    if (!record.data) Py_RETURN_NONE;
    DictKeys keys;
    return license_dict(*record.data, keys);
}

PyObject* resolved_license_id(PyObject* self, void*) { return to_python_optional_text(record_of(self).id()); }
PyObject* resolved_license_expiry(PyObject* self, void*) {
    return to_python_optional_instant(record_of(self).expiry());
}
PyObject* resolved_license_lease_expiry(PyObject* self, void*) {
    // Read from the store on every access: a renewed lease gives a later instant.
    const auto* object = reinterpret_cast<const ResolvedLicenseObject*>(self);
    // Without a configuration there is no store to look in, so the answer is None and not an
    // error.
    if (!object->config) Py_RETURN_NONE;
    // There are two layers of optional here. The outer one is empty when the call itself failed
    // and an exception is set; the inner one is empty when there is no lease expiry, which becomes
    // None.
    auto expiry = without_gil([&] { return dorv::lease_expiry(*object->config, object->license); });
    if (!expiry) return nullptr;
    return to_python_optional_instant(*expiry);
}
PyObject* resolved_license_licensee_name(PyObject* self, void*) {
    return to_python_optional_text(record_of(self).licensee_name());
}
PyObject* resolved_license_licensee_email(PyObject* self, void*) {
    return to_python_optional_text(record_of(self).licensee_email());
}

// As of the later of the clock and the trusted-time mark: a feature whose
// expiry has passed stays lost when the clock is turned back. A record known
// only from its service's answer may ask the service the first time (and again
// after a failure), so the lock is released. Codes that no later time
// could change (none of them ends) are kept as they are first read.
PyObject* resolved_license_entitlements(PyObject* self, void*) {
    auto* object = reinterpret_cast<ResolvedLicenseObject*>(self);
    // Settled codes are answered without releasing the lock or judging any time again. The caller
    // gets its own reference and the object keeps the one it holds.
    if (object->settled_entitlements != nullptr) return Py_NewRef(object->settled_entitlements);
    struct Read {
        std::optional<std::set<std::string>> codes;
        bool settled = false;
    };
    auto read = without_gil([&]() -> Read {
        const dorv::ResolvedLicense& record = object->license;
        if (!record.data) return {};
        // The clock is read once, so that the codes and the comparison with the trusted-time mark
        // below rest on the same instant.
        const dorv::Instant clock = dorv::now_utc();
        auto codes = record.data->entitlements(clock);
        if (!codes) return {};
        // Codes that are the same now and at the end of time have no expiry among them. With PRO
        // unending, both reads give {PRO} and the answer is settled; if PRO ends in 2027 the far
        // read lacks it, the sets differ, and the codes are judged again at the next access.
        if (record.data->entitlements(dorv::Instant::max()) == codes) return {std::move(codes), true};
        const auto mark = dorv::read_trusted_time();
        // The mark counts only when it is ahead of the clock. With the clock at 2026 and the mark
        // at 2028, a feature that ended in 2027 is judged at 2028 and is left out.
        if (mark && *mark > clock) codes = record.data->entitlements(*mark);
        return {std::move(codes), false};
    });
    if (!read) return nullptr;
    // None says that the codes are not known; a licence known to grant nothing gives an empty
    // frozenset instead.
    if (!read->codes) Py_RETURN_NONE;
    // A frozenset may be filled with PySet_Add only while no other code has seen it, so it is
    // completed here before it is stored or returned.
    PyRef set(PyFrozenSet_New(nullptr));
    if (!set) return nullptr;
    for (const std::string& code : *read->codes) {
        PyRef text(to_python_text(code));
        if (!text || PySet_Add(set.get(), text.get()) != 0) return nullptr;
    }
    // Tested a second time because the lock was released during the read: another thread may have
    // stored its own set meanwhile, and overwriting that pointer would leak its reference. This
    // call then still returns the set it built. The new reference belongs to the object and the
    // original one goes to the caller.
    if (read->settled && object->settled_entitlements == nullptr) object->settled_entitlements = Py_NewRef(set.get());
    return set.release();
}

PyObject* resolved_license_licensed_to(PyObject* self, void*) {
    return to_python_optional_text(dorv::licensed_to(record_of(self)));
}

// Judged at each access: expiry and the clock move on. The judgement reads this
// machine's identity from a file.
PyObject* resolved_license_problem(PyObject* self, void*) {
    auto problem = without_gil([&] { return dorv::license_problem(record_of(self)); });
    if (!problem) return nullptr;
    return to_python_optional_text(*problem);
}
// Agrees with the problem getter, since both ask license_problem(): no problem gives True. A
// record without data is False at once, without the judgement being made.
PyObject* resolved_license_is_valid(PyObject* self, void*) {
    const auto& record = record_of(self);
    if (!record.data) Py_RETURN_FALSE;
    auto problem = without_gil([&] { return dorv::license_problem(record); });
    if (!problem) return nullptr;
    return PyBool_FromLong(!*problem);
}

// The panel text for pretty_format/pretty_print, or nullptr with an exception set.
std::optional<std::string> panel_text(const char* function, PyObject* self, const ModuleState& state,
                                      VectorArguments call) {
    // The arguments are converted while the lock is still held, because that works on Python
    // objects; the lambda below uses plain C++ values only.
    auto arguments = convert_arguments(function, call, {{"show_key", false, false}}, flag_argument);
    if (!arguments) return std::nullopt;
    const auto [show_key] = *arguments;
    // What the panel shows beyond the licence is asked of its provider's
    // service first; rendering asks nothing.
    const auto* object = reinterpret_cast<const ResolvedLicenseObject*>(self);
    auto text = without_gil([&]() -> dorv::Result<std::string> {
        const dorv::ResolvedLicense& record = object->license;
        // Stays empty for a record without a configuration, and the panel is then rendered from
        // the record alone.
        std::shared_ptr<const dorv::LiveFacts> live_facts;
        if (object->config) {
            // A failed fetch leaves the lambda with its error, so the caller gets an exception and
            // not a panel with parts missing. interrupt_requested is passed along so that a wait
            // for the service can be broken off.
            DORV_TRY(fetched, dorv::fetch_live_facts(*object->config, object->cache, record, interrupt_requested));
            live_facts = std::move(fetched);
        }
        return dorv::render_panel(record, show_key, std::move(live_facts));
    });
    // There are two kinds of failure. An empty outer optional means an exception is already set,
    // while an error inside the result has yet to be turned into one. After both, the callers need
    // to test for nullopt only.
    if (!text) return std::nullopt;
    if (!*text) {
        raise_core_error(state, text->error());
        return std::nullopt;
    }
    return std::move(**text);
}

PyObject* resolved_license_pretty_format(PyObject* self, PyTypeObject* defining, PyObject* const* args,
                                         std::size_t nargs, PyObject* kwnames) {
    // The module state is reached through the class that defines the method, and is needed to
    // raise the module's own exceptions. Getters are handed no such class, and those above do
    // without the state.
    const ModuleState* state = state_of_class(defining);
    if (state == nullptr) return nullptr;
    auto text = panel_text("pretty_format", self, *state, {args, nargs, kwnames});
    if (!text) return nullptr;
    return to_python_text(*text);
}

// Writes to file descriptor 1 itself, past any replacement of sys.stdout.
PyObject* resolved_license_pretty_print(PyObject* self, PyTypeObject* defining, PyObject* const* args,
                                        std::size_t nargs, PyObject* kwnames) {
    const ModuleState* state = state_of_class(defining);
    if (state == nullptr) return nullptr;
    auto text = panel_text("pretty_print", self, *state, {args, nargs, kwnames});
    if (!text) return nullptr;
    // Added to the text before writing, so that the panel and its line end go out through the same
    // loop.
    text->push_back('\n');
#ifdef _WIN32
    // A console takes the text as text, whatever its code page (term::write_all).
    auto written = without_gil([&] { return dorv::term::write_all(STDOUT_FILENO, *text); });
    if (!written) return nullptr;
    if (!*written) {
        PyErr_SetString(PyExc_OSError, written->error().c_str());
        return nullptr;
    }
    Py_RETURN_NONE;
#else
    // A pipe to a slow reader may keep the write waiting. Gives 0 or the errno.
    auto failure = without_gil([&] {
        // A write may take less than it was given. If 60 of 100 bytes are taken, the view moves on
        // by 60 and the next round offers the remaining 40.
        std::string_view rest(*text);
        while (!rest.empty()) {
            const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
            if (written < 0) {
                // A signal that asks for no interrupt just repeats the write. When an interrupt is
                // requested, EINTR is returned, and PyErr_SetFromErrno below then runs Python's
                // signal handlers, so that Ctrl-C can surface as KeyboardInterrupt.
                if (errno == EINTR && !interrupt_requested()) continue;
                return errno;
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        return 0;
    });
    if (!failure) return nullptr;
    if (*failure != 0) {
        // errno is put back from the returned value, because taking the interpreter lock again may
        // have changed it since the write failed.
        errno = *failure;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    Py_RETURN_NONE;
#endif
}

// Checks in order of cost: the arguments, then whether a configuration exists, then whether the
// licence is valid now. The seat is started only after all three, so a refused call has started
// nothing.
PyObject* resolved_license_keep_alive(PyObject* self, PyTypeObject* defining, PyObject* const* args, std::size_t nargs,
                                      PyObject* kwnames) {
    const ModuleState* state = state_of_class(defining);
    if (state == nullptr) return nullptr;
    auto arguments = convert_arguments("keep_alive", VectorArguments{args, nargs, kwnames},
                                       {{"on_lost", false, false}, {"release_on_exit", false, false}},
                                       callable_argument, release_argument);
    if (!arguments) return nullptr;
    const auto [on_lost, release] = *arguments;
    auto* object = reinterpret_cast<ResolvedLicenseObject*>(self);
    // The provider that would keep the seat is made from the configuration, so a record wrapped
    // without one is refused before its validity is judged.
    if (!object->config) {
        return raise_core_error(*state,
                                dorv::CoreError::refused("this license was not resolved under a configuration"));
    }
    // A licence that is not valid here and now has no seat to keep.
    auto problem = without_gil([&] { return dorv::license_problem(object->license); });
    if (!problem) return nullptr;
    // The problem's own text becomes the message of the refusal, the same kind of text that the
    // problem getter shows.
    if (*problem) return raise_core_error(*state, dorv::CoreError::refused(std::move(**problem)));
    return start_seat(*state, self, object->license, *object->config, object->cache, on_lost, release);
}

// record_usage's amount: an int that is not a bool, 1 to 2^31 - 1.
std::optional<std::int64_t> usage_amount_argument(const char* function, const char* name, PyObject* value) {
    // An absent argument arrives as nullptr and counts one use.
    if (value == nullptr) return 1;
    // bool is a subclass of int in Python, so PyLong_Check alone would let True through as 1.
    if (PyBool_Check(value) || !PyLong_Check(value)) {
        raise_wrong_type(function, name, "int", value);
        return std::nullopt;
    }
    int overflow = 0;
    const long long amount = PyLong_AsLongLongAndOverflow(value, &overflow);
    // -1 is both a possible value and the sign of failure, so the pending exception decides. A
    // plain -1 goes on to the range check below.
    if (amount == -1 && overflow == 0 && PyErr_Occurred()) return std::nullopt;
    // A number too large for long long, such as 2**70, sets overflow and raises no exception of
    // its own. It therefore gets the same ValueError as 0 or 2147483648, and the message shows the
    // value as it was passed.
    if (overflow != 0 || amount < 1 || amount > dorv::max_usage_amount) {
        PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be between 1 and %lld, not %R", function, name,
                     static_cast<long long>(dorv::max_usage_amount), value);
        return std::nullopt;
    }
    return static_cast<std::int64_t>(amount);
}

// Gives {"uses": n, "max_uses": m}, with None for max_uses when the count carries no maximum. Both
// keys are present either way, so a caller can index them without testing.
PyObject* usage_dict(const dorv::UsageCount& count) {
    PyRef dict(PyDict_New());
    PyRef uses(PyLong_FromLongLong(count.uses));
    PyRef max_uses(count.max_uses ? PyLong_FromLongLong(*count.max_uses) : Py_NewRef(Py_None));
    // One test covers the three objects made above; whichever of them exist are released by their
    // PyRef when this returns early.
    if (!dict || !uses || !max_uses) return nullptr;
    if (PyDict_SetItemString(dict.get(), "uses", uses.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "max_uses", max_uses.get()) != 0) {
        return nullptr;
    }
    return dict.release();
}

// Argument errors come before the question whether this record can be counted at all, and both are
// settled before the service is asked. An empty feature on an unreadable record therefore raises
// ValueError and not the module's own error.
PyObject* resolved_license_record_usage(PyObject* self, PyTypeObject* defining, PyObject* const* args,
                                        std::size_t nargs, PyObject* kwnames) {
    const ModuleState* state = state_of_class(defining);
    if (state == nullptr) return nullptr;
    auto arguments = convert_arguments("record_usage", VectorArguments{args, nargs, kwnames},
                                       {{"amount", false, false}, {"feature", true, false}}, usage_amount_argument,
                                       optional_text_argument);
    if (!arguments) return nullptr;
    const auto& [amount, feature] = *arguments;
    auto* object = reinterpret_cast<ResolvedLicenseObject*>(self);
    const dorv::ResolvedLicense& record = object->license;
    if (feature && feature->empty()) {
        PyErr_SetString(PyExc_ValueError, "record_usage() argument 'feature' must not be empty");
        return nullptr;
    }
    // The licence is asked whether it takes feature counts only if a feature was given and the
    // record has data. Otherwise there is no refusal here, and a record without data is caught by
    // the next check.
    if (auto refusal = feature && record.data ? record.data->feature_uses_refusal() : std::nullopt) {
        const std::string message = "record_usage() argument 'feature': " + *refusal;
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return nullptr;
    }
    // Counting needs both the licence's data and the configuration that leads to its service; the
    // lack of either gives the same error.
    if (!record.data || !object->config) return raise_core_error(*state, dorv::usage_not_counted());
    // record and feature are used by reference while the lock is released. They stay put because
    // self and the converted arguments outlive the call.
    auto counted = without_gil([&] {
        return dorv::record_usage(*object->config, object->cache, record, amount, feature, interrupt_requested);
    });
    if (!counted) return nullptr;
    if (!*counted) return raise_core_error(*state, counted->error());
    return usage_dict(**counted);
}

// CPython keeps pointers into this table for the life of the type, so it has static storage and
// must close with method_end.
PyMethodDef resolved_license_methods[] = {
    method<resolved_license_keep_alive>("keep_alive", api_doc::ResolvedLicense_keep_alive),
    method<resolved_license_record_usage>("record_usage", api_doc::ResolvedLicense_record_usage),
    method<resolved_license_pretty_format>("pretty_format", api_doc::ResolvedLicense_pretty_format),
    method<resolved_license_pretty_print>("pretty_print", api_doc::ResolvedLicense_pretty_print),
    method_end,
};

// Gives {"kind": "env", "var": name} or {"kind": "installed", "path": path}. The second key
// changes with the kind, so a caller should read kind first. For an environment variable this is
// its name, not what it holds.
PyObject* resolved_license_source(PyObject* self, void*) {
    const auto& source = record_of(self).source;
    bool env = source.kind == dorv::LicenseSource::Kind::Env;
    PyRef dict(PyDict_New());
    PyRef kind(to_python_text(env ? "env" : "installed"));
    PyRef value(env ? to_python_text(source.value) : to_python_path(source.value));
    if (!dict || !kind || !value) return nullptr;
    if (PyDict_SetItemString(dict.get(), "kind", kind.get()) != 0 ||
        PyDict_SetItemString(dict.get(), env ? "var" : "path", value.get()) != 0) {
        return nullptr;
    }
    return dict.release();
}

// "<ResolvedLicense quellfern 'lic-7' from '/path/lic-7.key', expires 2027-12-31T23:59:59+00:00>"; an
// environment variable is named "$VAR", never with its value.
PyObject* resolved_license_repr(PyObject* self) {
    const auto* object = reinterpret_cast<ResolvedLicenseObject*>(self);
    const dorv::ResolvedLicense& record = object->license;
    std::string provider;
    // The licence's own provider comes first, and the configuration's name stands in when the
    // licence cannot be read. With neither, the name stays empty.
    if (record.data) {
        provider = dorv::provider_name(record.data->provider());
    } else if (object->config) {
        provider = object->config->provider_name();
    }
    PyRef what;
    // This piece brings its own leading space or commas, as the final format puts nothing between
    // it and the provider name. An unreadable licence thus reads "<ResolvedLicense quellfern,
    // unreadable, from '/path/x.key'>", and a readable one without an id to show adds nothing.
    if (auto id = record.data ? record.data->shown_id() : std::nullopt) {
        PyRef text(to_python_text(*id));
        if (!text) return nullptr;
        what = PyRef(PyUnicode_FromFormat(" %R", text.get()));
    } else {
        what = PyRef(PyUnicode_FromString(record.data ? "" : ", unreadable,"));
    }
    PyRef where;
    if (record.source.kind == dorv::LicenseSource::Kind::Env) {
        where = PyRef(to_python_text("$" + record.source.value));
    } else {
        PyRef path(to_python_path(record.source.value));
        if (path) where = PyRef(PyObject_Repr(path.get()));
    }
    PyRef expires;
    if (auto expiry = record.expiry()) {
        PyRef instant(to_python_instant(*expiry));
        // A failed conversion passes on as an empty PyRef, so expires stays empty too and the
        // common check below ends the call.
        PyRef text(instant ? PyObject_CallMethod(instant.get(), "isoformat", nullptr) : nullptr);
        if (text) expires = PyRef(PyUnicode_FromFormat(", expires %U", text.get()));
    } else {
        expires = PyRef(PyUnicode_FromString(""));
    }
    PyRef name(to_python_text(provider));
    // An empty piece here means that making it failed with an exception set. The check has to come
    // before the format call, since %U must not be given a null pointer.
    if (!what || !where || !expires || !name) return nullptr;
    return PyUnicode_FromFormat("<ResolvedLicense %U%U from %U%U>", name.get(), what.get(), where.get(), expires.get());
}

PyGetSetDef resolved_license_getset[] = {
    getter<resolved_license_license>("license", api_doc::ResolvedLicense_license),
    getter<resolved_license_id>("id", api_doc::ResolvedLicense_id),
    getter<resolved_license_expiry>("expiry", api_doc::ResolvedLicense_expiry),
    getter<resolved_license_lease_expiry>("lease_expiry", api_doc::ResolvedLicense_lease_expiry),
    getter<resolved_license_licensee_name>("licensee_name", api_doc::ResolvedLicense_licensee_name),
    getter<resolved_license_licensee_email>("licensee_email", api_doc::ResolvedLicense_licensee_email),
    getter<resolved_license_licensed_to>("licensed_to", api_doc::ResolvedLicense_licensed_to),
    getter<resolved_license_entitlements>("entitlements", api_doc::ResolvedLicense_entitlements),
    getter<resolved_license_problem>("problem", api_doc::ResolvedLicense_problem),
    getter<resolved_license_is_valid>("is_valid", api_doc::ResolvedLicense_is_valid),
    getter<resolved_license_source>("source", api_doc::ResolvedLicense_source),
    getter_end,
};

PyType_Slot resolved_license_slots[] = {
    {Py_tp_doc, const_cast<char*>(api_doc::ResolvedLicense)},
    {Py_tp_dealloc, reinterpret_cast<void*>(resolved_license_dealloc)},
    slot<resolved_license_repr>(Py_tp_repr),
    {Py_tp_getset, resolved_license_getset},
    {Py_tp_methods, resolved_license_methods},
    {0, nullptr},
};

// Python code can neither call this class nor derive from it, so instances come from
// wrap_resolved_license(), which fills in the members that the getters and the dealloc function
// rely on.
PyType_Spec resolved_license_spec = {"quellfern_license_manager.ResolvedLicense", sizeof(ResolvedLicenseObject), 0,
                                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, resolved_license_slots};

// ---- Candidates -----------------------------------------------------------

struct CandidatesObject {
    // Guards the walk while the interpreter lock is released. next() borrows exclusively and
    // repr() shares, so a second thread that calls either during a running next() is turned away
    // instead of touching a walk in motion.
    PyObject_HEAD BorrowFlag borrow;
    // On the heap: the walk's own move may allocate, and the object takes it
    // over only by moves that cannot throw.
    std::unique_ptr<dorv::Candidates> candidates;
    // A copy of the finder's configuration, so the walk does not depend on the finder staying
    // alive. Each licence handed out gets a further copy of it.
    dorv::LicenseConfig config;
    dorv::CacheSettings cache;
};

// Destroys what license_finder_candidates() put in place after allocation. The two lists of
// members must be kept in step, as no compiler-made destructor runs for this struct.
void candidates_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<CandidatesObject*>(self);
    object->config.~LicenseConfig();
    object->candidates.~unique_ptr();
    object->borrow.~BorrowFlag();
    free_instance(self);
}

PyObject* candidates_next(PyObject* self) {
    // Candidates has no subclasses: the object's class is the module's.
    const ModuleState* state = state_of_class(Py_TYPE(self));
    if (state == nullptr) return nullptr;
    auto* object = reinterpret_cast<CandidatesObject*>(self);
    // Taken before the lock is released and held until the licence is wrapped, so the walk cannot
    // be advanced twice at once.
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    // Resolving the next candidate may take long, so other Python threads run meanwhile. The outer
    // optional tells whether the call went through, the inner one whether a licence was left.
    auto next = without_gil([&] { return object->candidates->next(); });
    if (!next) return nullptr;
    if (!*next) return nullptr;  // StopIteration
    return wrap_resolved_license(*state, std::move(**next), &object->config, object->cache);
}

// The configuration's repr in "<{kind} for LicenseConfig(...): {rest}>".
PyObject* described_for(const char* kind, const dorv::LicenseConfig& config, PyObject* rest) {
    PyRef text(to_python_text("LicenseConfig(" + config.text() + ")"));
    if (!text) return nullptr;
    return PyUnicode_FromFormat("<%s for %U: %U>", kind, text.get(), rest);
}

// Needs a shared borrow because it reads the count of a walk that another thread may be advancing;
// during such a next() the repr raises instead.
PyObject* candidates_repr(PyObject* self) {
    auto* object = reinterpret_cast<CandidatesObject*>(self);
    SharedBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    PyRef rest(PyUnicode_FromFormat("%zu to resolve", object->candidates->pending()));
    if (!rest) return nullptr;
    return described_for("Candidates", object->config, rest.get());
}

PyType_Slot candidates_slots[] = {
    {Py_tp_doc, const_cast<char*>(api_doc::Candidates)},
    {Py_tp_dealloc, reinterpret_cast<void*>(candidates_dealloc)},
    slot<candidates_repr>(Py_tp_repr),
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    slot<candidates_next>(Py_tp_iternext),
    {0, nullptr},
};

PyType_Spec candidates_spec = {"quellfern_license_manager.Candidates", sizeof(CandidatesObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, candidates_slots};

// ---- LicenseFinder --------------------------------------------------------

struct LicenseFinderObject {
    // check_env(), check_installed() and require() borrow exclusively, while candidates(), find()
    // and repr() share. Several searches may thus run at once on one finder, but a step cannot be
    // added while a search reads the lists without the interpreter lock.
    PyObject_HEAD BorrowFlag borrow;
    dorv::LicenseConfig config;
    dorv::CacheSettings cache;
    // Kept in the order of the calls that added them. Unlike the required codes, a step given
    // twice is stored twice.
    std::vector<dorv::KeySource> steps;
    // The entitlement codes every licence found must grant, in the order required.
    std::vector<std::string> required;
};

PyObject* license_finder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    const ModuleState* state = state_of_class(type);
    if (state == nullptr) return nullptr;
    auto arguments = convert_arguments("LicenseFinder", args, kwargs, {{"config"}, {"cache_config", true, false}},
                                       LicenseConfigArgument{*state}, CacheConfigArgument{*state});
    if (!arguments) return nullptr;
    const auto& [config, cache] = *arguments;
    // Copying the configuration may throw, so it is done before the instance exists. Once
    // allocated, the object is filled by moves and cannot be left half built.
    dorv::LicenseConfig config_copy(*config);
    auto* self = alloc_instance<LicenseFinderObject>(type);
    if (self == nullptr) return nullptr;
    // The allocated memory holds no C++ objects yet, so each member is put in place here. The
    // empty vectors below matter as well, since later calls push into them and the dealloc
    // function destroys them.
    new (&self->borrow) BorrowFlag();
    move_into(self->config, std::move(config_copy));
    self->cache = cache;
    move_into(self->steps, std::vector<dorv::KeySource>());
    move_into(self->required, std::vector<std::string>());
    return reinterpret_cast<PyObject*>(self);
}

void license_finder_dealloc(PyObject* self) {
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    object->required.~vector();
    object->steps.~vector();
    object->config.~LicenseConfig();
    object->borrow.~BorrowFlag();
    free_instance(self);
}

// The arguments are converted before the borrow is taken, so a wrong type leaves the finder as it
// was.
PyObject* license_finder_check_env(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto arguments = convert_arguments("check_env", args, kwargs, {{"var"}, {"key_var", false, false}}, text_argument,
                                       optional_text_argument);
    if (!arguments) return nullptr;
    auto& [var, key_var] = *arguments;
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    // An absent key_var is stored as an empty string, and the repr takes an empty one to mean that
    // none was given.
    object->steps.push_back(dorv::KeySource::env_var(std::move(var), key_var.value_or(std::string())));
    // Returns the finder itself with a new reference, so that calls can be chained:
    // LicenseFinder(config).check_env("A").check_installed().find().
    return Py_NewRef(self);
}

PyObject* license_finder_check_installed(PyObject* self, PyObject*) {
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    object->steps.push_back(dorv::KeySource::installed_store());
    return Py_NewRef(self);
}

// require(*codes): each a non-empty str, at least one; added to the codes
// required so far, each once.
PyObject* license_finder_require(PyObject* self, PyObject* args, PyObject* kwargs) {
    // An empty keyword dict is accepted, as it carries no argument.
    if (kwargs != nullptr && PyDict_Size(kwargs) != 0) {
        PyErr_SetString(PyExc_TypeError, "require() takes no keyword arguments");
        return nullptr;
    }
    const Py_ssize_t count = PyTuple_Size(args);
    if (count < 0) return nullptr;
    if (count == 0) {
        PyErr_SetString(PyExc_TypeError, "require() argument 'codes' needs at least one entitlement code");
        return nullptr;
    }
    // Codes are gathered here first and reach the finder only after the last one has passed. If
    // the third of three is empty, the first two are not added either.
    std::vector<std::string> codes;
    for (Py_ssize_t i = 0; i < count; ++i) {
        // The item is borrowed from args, which holds it for the length of the call, so there is
        // nothing to release.
        PyObject* item = PyTuple_GetItem(args, i);
        if (item == nullptr) return nullptr;
        if (!PyUnicode_Check(item)) return raise_wrong_type("require", "codes", "str", item);
        auto code = text_argument("require", "codes", item);
        if (!code) return nullptr;
        if (code->empty()) {
            PyErr_SetString(PyExc_ValueError, "require() argument 'codes' cannot hold an empty code");
            return nullptr;
        }
        codes.push_back(std::move(*code));
    }
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    ExclusiveBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    for (auto& code : codes) {
        // Looks through the list as it grows, which also catches repeats within one call. With PRO
        // already required, require("PRO", "TEAM", "TEAM") adds TEAM once and leaves PRO in first
        // place.
        if (std::ranges::find(object->required, code) == object->required.end()) {
            object->required.push_back(std::move(code));
        }
    }
    return Py_NewRef(self);
}

// Prepares the walk over the steps and wraps it in a Python iterator. The licences come from later
// next() calls, whereas an error in preparing the walk is raised here.
PyObject* license_finder_candidates(PyObject* self, PyTypeObject* defining, PyObject* const* args, std::size_t nargs,
                                    PyObject* kwnames) {
    if (!no_arguments("LicenseFinder.candidates", {args, nargs, kwnames})) return nullptr;
    const ModuleState* state = state_of_class(defining);
    if (state == nullptr) return nullptr;
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    SharedBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    // The lambda reads the finder's own lists without the interpreter lock. The shared borrow held
    // above keeps other threads from changing them until it is done.
    auto made = without_gil([&] {
        return dorv::make_candidates(object->config, object->cache, object->steps, interrupt_requested, dorv::now_utc,
                                     object->required);
    });
    if (!made) return nullptr;
    if (!*made) return raise_core_error(*state, made->error());
    // The walk and the configuration copy are both made before the instance is allocated. If
    // either throws, there is no half-filled object whose dealloc function would destroy members
    // that were never built.
    auto walk = std::make_unique<dorv::Candidates>(std::move(**made));
    dorv::LicenseConfig config_copy(object->config);
    auto* candidates = alloc_instance<CandidatesObject>(state->candidates);
    if (candidates == nullptr) return nullptr;
    new (&candidates->borrow) BorrowFlag();
    move_into(candidates->candidates, std::move(walk));
    move_into(candidates->config, std::move(config_copy));
    candidates->cache = object->cache;
    return reinterpret_cast<PyObject*>(candidates);
}

// Makes the same kind of walk as candidates() but runs it here to the first valid licence, in one
// stretch with the lock released. No Candidates object is created, and the result is None when the
// walk gives no valid licence.
PyObject* license_finder_find(PyObject* self, PyTypeObject* defining, PyObject* const* args, std::size_t nargs,
                              PyObject* kwnames) {
    if (!no_arguments("LicenseFinder.find", {args, nargs, kwnames})) return nullptr;
    const ModuleState* state = state_of_class(defining);
    if (state == nullptr) return nullptr;
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    SharedBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    auto found = without_gil([&]() -> dorv::Result<std::optional<dorv::ResolvedLicense>> {
        DORV_TRY(made, dorv::make_candidates(object->config, object->cache, object->steps, interrupt_requested,
                                             dorv::now_utc, object->required));
        return dorv::first_valid(made);
    });
    // The finder's configuration is passed by address and copied on wrapping, so the licence can
    // outlive the finder.
    return license_or_none(*state, std::move(found), &object->config, object->cache);
}

// The steps as the calls that added them.
PyObject* license_finder_repr(PyObject* self) {
    auto* object = reinterpret_cast<LicenseFinderObject*>(self);
    SharedBorrow borrow(object->borrow);
    if (!borrow.ok()) return nullptr;
    PyRef steps(PyList_New(0));
    if (!steps) return nullptr;
    for (const dorv::KeySource& step : object->steps) {
        PyRef text;
        if (step.kind == dorv::KeySource::Kind::InstalledStore) {
            text = PyRef(PyUnicode_FromString("check_installed()"));
        } else {
            PyRef var(to_python_text(step.var));
            PyRef key_var(to_python_text(step.key_var));
            if (!var || !key_var) return nullptr;
            text = PyRef(step.key_var.empty()
                             ? PyUnicode_FromFormat("check_env(%R)", var.get())
                             : PyUnicode_FromFormat("check_env(%R, key_var=%R)", var.get(), key_var.get()));
        }
        if (!text || PyList_Append(steps.get(), text.get()) != 0) return nullptr;
    }
    // The codes are put into a tuple because its repr already has the quotes, commas and brackets
    // of a call: ('PRO', 'TEAM') becomes require('PRO', 'TEAM'). A tuple of one would bring a
    // trailing comma and is handled separately.
    if (!object->required.empty()) {
        PyRef codes(PyTuple_New(static_cast<Py_ssize_t>(object->required.size())));
        if (!codes) return nullptr;
        for (std::size_t i = 0; i < object->required.size(); ++i) {
            PyObject* code = to_python_text(object->required[i]);
            if (code == nullptr) return nullptr;
            // PyTuple_SetItem takes over the reference to code even when it fails, so code must
            // not be released here.
            if (PyTuple_SetItem(codes.get(), static_cast<Py_ssize_t>(i), code) != 0) return nullptr;
        }
        PyRef shown(PyObject_Repr(codes.get()));
        if (!shown) return nullptr;
        // "('PRO',)" shows as require('PRO').
        PyRef text(object->required.size() == 1 ? PyUnicode_FromFormat("require(%R)", PyTuple_GetItem(codes.get(), 0))
                                                : PyUnicode_FromFormat("require%U", shown.get()));
        if (!text || PyList_Append(steps.get(), text.get()) != 0) return nullptr;
    }
    PyRef separator(PyUnicode_FromString(", "));
    PyRef joined(separator ? PyUnicode_Join(separator.get(), steps.get()) : nullptr);
    if (!joined) return nullptr;
    // Joining an empty list gives an empty string, so a finder without entries says "no steps"
    // instead.
    PyRef rest(PyList_Size(steps.get()) == 0 ? PyUnicode_FromString("no steps") : Py_NewRef(joined.get()));
    if (!rest) return nullptr;
    return described_for("LicenseFinder", object->config, rest.get());
}

PyMethodDef license_finder_methods[] = {
    method<license_finder_check_env>("check_env", api_doc::LicenseFinder_check_env),
    method<license_finder_check_installed>("check_installed", api_doc::LicenseFinder_check_installed),
    method<license_finder_require>("require", api_doc::LicenseFinder_require),
    method<license_finder_candidates>("candidates", api_doc::LicenseFinder_candidates),
    method<license_finder_find>("find", api_doc::LicenseFinder_find),
    method_end,
};

PyType_Slot license_finder_slots[] = {
    {Py_tp_doc, const_cast<char*>(api_doc::LicenseFinder)},
    slot<license_finder_new>(Py_tp_new),
    {Py_tp_dealloc, reinterpret_cast<void*>(license_finder_dealloc)},
    slot<license_finder_repr>(Py_tp_repr),
    {Py_tp_methods, license_finder_methods},
    {0, nullptr},
};

// Python code may create this class but not derive from it, as the flag for base types is not set.
PyType_Spec license_finder_spec = {"quellfern_license_manager.LicenseFinder", sizeof(LicenseFinderObject), 0,
                                   Py_TPFLAGS_DEFAULT, license_finder_slots};

// ---- module functions -----------------------------------------------------

PyObject* license_list(const ModuleState& state, const std::vector<dorv::ResolvedLicense>& licenses,
                       const dorv::LicenseConfig& config, dorv::CacheSettings cache) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& license : licenses) {
        PyRef item(wrap_resolved_license(state, license, &config, cache));
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
}

// The module functions are bound to the module: their self is the module.
PyObject* status_function(PyObject* module, PyObject* args, PyObject* kwargs) {
    const ModuleState& state = module_state(module);
    auto arguments = convert_arguments("status", args, kwargs, {{"config"}, {"cache_config", true, false}},
                                       LicenseConfigArgument{state}, CacheConfigArgument{state});
    if (!arguments) return nullptr;
    const auto& [config, cache] = *arguments;
    // The lock is released for the work in C++ only; the list is built after it has been taken
    // back, since that creates Python objects.
    auto result = without_gil([&] { return dorv::status(*config, cache, interrupt_requested); });
    if (!result) return nullptr;
    if (!*result) return raise_core_error(state, result->error());
    return license_list(state, **result, *config, cache);
}

PyObject* install_function(PyObject* module, PyObject* args, PyObject* kwargs) {
    const ModuleState& state = module_state(module);
    auto arguments = convert_arguments(
        "install", args, kwargs,
        {{"config"}, {"key_or_file_contents"}, {"license_key", false, false}, {"cache_config", true, false}},
        LicenseConfigArgument{state}, text_argument, optional_text_argument, CacheConfigArgument{state});
    if (!arguments) return nullptr;
    const auto& [config, text, license_key, cache] = *arguments;
    // The provider is made, used and destroyed within the lambda, so all of its work happens
    // without the interpreter lock. If making it fails, nothing is installed and that error is
    // raised.
    auto installed = without_gil([&]() -> dorv::Result<dorv::ResolvedLicense> {
        DORV_TRY(provider, dorv::make_provider(*config, cache, interrupt_requested));
        // The view refers to the string held in arguments, which outlives the call. An absent
        // license_key is passed on as absent, not as empty text.
        return dorv::install_text(*provider, text,
                                  license_key ? std::optional<std::string_view>(*license_key) : std::nullopt);
    });
    if (!installed) return nullptr;
    if (!*installed) return raise_core_error(state, installed->error());
    return wrap_resolved_license(state, std::move(**installed), config, cache);
}

// Takes no cache settings and makes no provider, unlike install() and uninstall(). It gives plain
// dicts and not ResolvedLicense objects.
PyObject* installed_function(PyObject* module, PyObject* args, PyObject* kwargs) {
    const ModuleState& state = module_state(module);
    auto arguments = convert_arguments("installed", args, kwargs, {{"config"}}, LicenseConfigArgument{state});
    if (!arguments) return nullptr;
    const dorv::LicenseConfig* config = std::get<0>(*arguments);
    auto result = without_gil([&] { return dorv::installed(*config); });
    if (!result) return nullptr;
    if (!*result) return raise_core_error(state, result->error());
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    // One set of keys serves the whole list, so the same key objects are used in each entry and in
    // the licence dicts inside. keys owns them, so path_key and license_key are borrowed and must
    // not be released.
    DictKeys keys;
    PyObject* path_key = keys.key("path");
    PyObject* license_key = keys.key("license");
    if (path_key == nullptr || license_key == nullptr) return nullptr;
    for (const auto& license : **result) {
        PyRef entry(PyDict_New());
        PyRef path(to_python_path(license.source.value));
        if (!entry || !path || PyDict_SetItem(entry.get(), path_key, path.get()) != 0) return nullptr;
        // A file that could not be read still gets its entry, with its path and None for the
        // licence, so the caller can see that it is there.
        PyRef data(license.data ? license_dict(*license.data, keys) : Py_NewRef(Py_None));
        if (!data || PyDict_SetItem(entry.get(), license_key, data.get()) != 0) return nullptr;
        if (PyList_Append(list.get(), entry.get()) != 0) return nullptr;
    }
    return list.release();
}

// Returns None on success. A removal that fails, or a provider that cannot be made, raises the
// module's error for it.
PyObject* uninstall_function(PyObject* module, PyObject* args, PyObject* kwargs) {
    const ModuleState& state = module_state(module);
    auto arguments =
        convert_arguments("uninstall", args, kwargs,
                          {{"config"}, {"id_or_key"}, {"release_seat", true, false}, {"cache_config", true, false}},
                          LicenseConfigArgument{state}, text_argument, flag_argument, CacheConfigArgument{state});
    if (!arguments) return nullptr;
    const auto& [config, id_or_key, release_seat, cache] = *arguments;
    auto removed = without_gil([&]() -> dorv::Status {
        DORV_TRY(provider, dorv::make_provider(*config, cache, interrupt_requested));
        return provider->uninstall(id_or_key, release_seat);
    });
    if (!removed) return nullptr;
    if (!*removed) return raise_core_error(state, removed->error());
    Py_RETURN_NONE;
}

// activation_request and deactivation_request: a text from a configuration and one text argument.
template <dorv::Result<std::string> (*make)(const dorv::LicenseConfig&, std::string_view)>
PyObject* request_text(const char* function, const char* name, PyObject* module, PyObject* args, PyObject* kwargs) {
    const ModuleState& state = module_state(module);
    auto arguments =
        convert_arguments(function, args, kwargs, {{"config"}, {name}}, LicenseConfigArgument{state}, text_argument);
    if (!arguments) return nullptr;
    const auto& [config, text] = *arguments;
    auto request = without_gil([&] { return make(*config, text); });
    if (!request) return nullptr;
    if (!*request) return raise_core_error(state, request->error());
    // The length is passed along, so the text is not cut at a null byte. It is decoded as UTF-8,
    // and text that is not valid UTF-8 raises an exception.
    return PyUnicode_FromStringAndSize((*request)->data(), static_cast<Py_ssize_t>((*request)->size()));
}

PyObject* activation_request_function(PyObject* module, PyObject* args, PyObject* kwargs) {
    return request_text<dorv::activation_request>("activation_request", "license_key", module, args, kwargs);
}

PyObject* deactivation_request_function(PyObject* module, PyObject* args, PyObject* kwargs) {
    return request_text<dorv::deactivation_request>("deactivation_request", "id_or_key", module, args, kwargs);
}

}  // namespace

// Stands outside the unnamed namespace, as do the functions below, so that other sources of the
// module can link to it.
PyMethodDef license_functions[] = {
    method<install_function>("install", api_doc::install),
    method<uninstall_function>("uninstall", api_doc::uninstall),
    method<installed_function>("installed", api_doc::installed),
    method<status_function>("status", api_doc::status),
    method<activation_request_function>("activation_request", api_doc::activation_request),
    method<deactivation_request_function>("deactivation_request", api_doc::deactivation_request),
    method_end,
};

// Creating the type from the module ties the two together, and that tie is what lets a method
// reach the module state through its class. Gives a new reference, or nullptr with an exception
// set.
PyObject* make_license_finder_type(PyObject* module) {
    return PyType_FromModuleAndSpec(module, &license_finder_spec, nullptr);
}
PyObject* make_candidates_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &candidates_spec, nullptr); }
PyObject* make_resolved_license_type(PyObject* module) {
    return PyType_FromModuleAndSpec(module, &resolved_license_spec, nullptr);
}

// config may be nullptr. The licence can still be read and judged, but then lease_expiry gives
// None, the panel has no live facts, and keep_alive() and record_usage() raise. The record is
// taken by value, so a caller moves it in when it is done with it, as next() does, or passes a
// copy, as license_list() does.
PyObject* wrap_resolved_license(const ModuleState& state, dorv::ResolvedLicense license,
                                const dorv::LicenseConfig* config, dorv::CacheSettings cache) {
    // Copied before allocation, because the copy may throw; after that the object is filled by
    // moves and simple assignments.
    std::optional<dorv::LicenseConfig> config_copy;
    if (config != nullptr) config_copy = *config;
    auto* object = alloc_instance<ResolvedLicenseObject>(state.resolved_license);
    if (object == nullptr) return nullptr;
    move_into(object->license, std::move(license));
    move_into(object->config, std::move(config_copy));
    object->cache = cache;
    // Has to be set by hand: the entitlements getter takes any other value for a finished set, and
    // the dealloc function would release it.
    object->settled_entitlements = nullptr;
    return reinterpret_cast<PyObject*>(object);
}

// Unpacks three layers in turn. An empty outcome means an exception is already set and gives
// nullptr; an error in the result is raised as the module's own; an empty record becomes None;
// anything else is wrapped. nullptr therefore stands for a failure and never for "nothing found".
PyObject* license_or_none(const ModuleState& state,
                          std::optional<dorv::Result<std::optional<dorv::ResolvedLicense>>> outcome,
                          const dorv::LicenseConfig* config, dorv::CacheSettings cache) {
    if (!outcome) return nullptr;
    auto& result = *outcome;
    if (!result) return raise_core_error(state, result.error());
    std::optional<dorv::ResolvedLicense>& license_record = *result;
    if (!license_record) Py_RETURN_NONE;
    return wrap_resolved_license(state, std::move(*license_record), config, cache);
}

}  // namespace qlm
