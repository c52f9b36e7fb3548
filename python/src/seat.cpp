// Seat: a licence kept alive by a native thread while the application runs
// (dorv/providers/seat.hpp), its on_lost callback, and the end of every seat's
// thread when the interpreter exits.
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "api_docs.hpp"
#include "binding.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/sources/sources.hpp"
#include "entry_point.hpp"

namespace qlm {
namespace {

// The seats whose threads may still run, for the exit hook to end. The hook
// stops them all and closes the list: no seat starts after it. Removing a seat
// waits while the hook is stopping seats, so no seat is freed under its feet.
class LiveSeats {
public:
    [[nodiscard]] bool add(dorv::Seat* seat) {
        std::lock_guard lock(mutex_);
        if (closed_.load()) return false;
        seats_.push_back(seat);
        return true;
    }
    void remove(dorv::Seat* seat) {
        std::lock_guard lock(mutex_);
        std::erase(seats_, seat);
    }
    // Asks every thread to end at once, then waits for all of them: each gives its
    // seat back within its grace, side by side.
    void close_and_stop() {
        std::lock_guard lock(mutex_);
        closed_.store(true);
        for (auto* seat : seats_) seat->request_stop();
        for (auto* seat : seats_) seat->stop();
        seats_.clear();
    }
    // Read by seat threads while the hook holds the list: never waits.
    [[nodiscard]] bool closed() const { return closed_.load(); }

private:
    std::mutex mutex_;
    std::vector<dorv::Seat*> seats_;
    std::atomic<bool> closed_{false};
};

LiveSeats& live_seats() {
    static LiveSeats seats;
    return seats;
}

struct SeatObject {
    PyObject_HEAD PyObject* license;  // the ResolvedLicense
    PyObject* on_lost;                // a callable, or nullptr
    // Guards `seat` and `last`: end_seat lets the interpreter lock go while it
    // stops the thread, so another thread may stop the seat or read it meanwhile.
    std::mutex guard;
    dorv::Seat* seat;  // owned; nullptr once stopped
    // What the seat said last, kept once it is stopped.
    dorv::Seat::State last;
};

SeatObject* seat_of(PyObject* self) { return reinterpret_cast<SeatObject*>(self); }

// Runs on the seat's thread: takes the interpreter lock, calls on_lost(licence,
// problem) and reports what it raises as unraisable. Nothing runs once the
// interpreter is exiting.
void report_lost(PyObject* license, PyObject* on_lost, const std::string& problem) {
    if (on_lost == nullptr || live_seats().closed()) return;
    const PyGILState_STATE state = PyGILState_Ensure();
    catching(
        [&] {
            PyRef text(to_python_text(problem));
            PyRef result(text ? PyObject_CallFunctionObjArgs(on_lost, license, text.get(), nullptr) : nullptr);
            if (!result) PyErr_WriteUnraisable(on_lost);
            return 0;
        },
        [&] {
            PyErr_WriteUnraisable(on_lost);
            return 0;
        });
    PyGILState_Release(state);
}

// Ends the thread (without the lock: the thread may be waiting for it to call
// on_lost), frees the core seat and keeps its last state. The seat is taken out
// of the object first, so a second caller finds nothing to end.
void end_seat(SeatObject* object) {
    dorv::Seat* seat = nullptr;
    {
        std::lock_guard lock(object->guard);
        seat = std::exchange(object->seat, nullptr);
    }
    if (seat == nullptr) return;
    dorv::Seat::State last;
    {
        ReleasedLock released;
        live_seats().remove(seat);
        seat->stop();
        last = seat->state();
        delete seat;
    }
    std::lock_guard lock(object->guard);
    object->last = std::move(last);
}

void seat_dealloc(PyObject* self) {
    auto* object = seat_of(self);
    end_seat(object);
    Py_XDECREF(object->license);
    Py_XDECREF(object->on_lost);
    object->last.~State();
    object->guard.~mutex();
    free_instance(self);
}

// The seat cannot be freed while the guard is held: end_seat takes it out first.
dorv::Seat::State state_of(PyObject* self) {
    auto* object = seat_of(self);
    std::lock_guard lock(object->guard);
    if (object->seat == nullptr) return object->last;
    return object->seat->state();
}

PyObject* seat_stop(PyObject* self, PyObject*) {
    end_seat(seat_of(self));
    Py_RETURN_NONE;
}

PyObject* seat_enter(PyObject* self, PyObject*) { return Py_NewRef(self); }

PyObject* seat_exit(PyObject* self, PyObject*, PyObject*) {
    end_seat(seat_of(self));
    Py_RETURN_FALSE;
}

PyObject* seat_license(PyObject* self, void*) { return Py_NewRef(seat_of(self)->license); }
PyObject* seat_lost(PyObject* self, void*) { return PyBool_FromLong(state_of(self).lost ? 1 : 0); }
PyObject* seat_problem(PyObject* self, void*) { return to_python_optional_text(state_of(self).problem); }
PyObject* seat_next_renewal(PyObject* self, void*) {
    const auto state = state_of(self);
    return to_python_optional_instant(state.running ? state.next_renewal : std::optional<dorv::Instant>{});
}

PyObject* seat_repr(PyObject* self) {
    PyRef id(PyObject_GetAttrString(seat_of(self)->license, "id"));
    if (!id) return nullptr;
    const auto state = state_of(self);
    if (state.lost) {
        PyRef problem(to_python_text(*state.problem));
        if (!problem) return nullptr;
        return PyUnicode_FromFormat("<Seat of licence %R: lost: %U>", id.get(), problem.get());
    }
    if (!state.running) return PyUnicode_FromFormat("<Seat of licence %R: stopped>", id.get());
    if (!state.next_renewal) return PyUnicode_FromFormat("<Seat of licence %R: held>", id.get());
    PyRef next(to_python_text(dorv::format_rfc3339(*state.next_renewal)));
    if (!next) return nullptr;
    return PyUnicode_FromFormat("<Seat of licence %R: held, next renewal %U>", id.get(), next.get());
}

PyMethodDef seat_methods[] = {
    method<seat_stop>("stop", api_doc::Seat_stop),
    method<seat_enter>("__enter__", api_doc::Seat_enter),
    method<seat_exit>("__exit__", api_doc::Seat_exit),
    method_end,
};

PyGetSetDef seat_getset[] = {
    getter<seat_license>("license", api_doc::Seat_license),
    getter<seat_license>("licence", api_doc::Seat_licence),
    getter<seat_lost>("lost", api_doc::Seat_lost),
    getter<seat_problem>("problem", api_doc::Seat_problem),
    getter<seat_next_renewal>("next_renewal", api_doc::Seat_next_renewal),
    getter_end,
};

PyType_Slot seat_slots[] = {
    {Py_tp_doc, const_cast<char*>(api_doc::Seat)},
    {Py_tp_dealloc, reinterpret_cast<void*>(seat_dealloc)},
    slot<seat_repr>(Py_tp_repr),
    {Py_tp_methods, seat_methods},
    {Py_tp_getset, seat_getset},
    {0, nullptr},
};

PyType_Spec seat_spec = {"quellfern_license_manager.Seat", sizeof(SeatObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, seat_slots};

PyObject* stop_all_seats(PyObject*, PyObject*) {
    {
        ReleasedLock released;
        live_seats().close_and_stop();
    }
    Py_RETURN_NONE;
}

PyMethodDef stop_all_seats_def = method<stop_all_seats>("_stop_seats", "Ends every seat's thread.");

}  // namespace

std::optional<PyObject*> callable_argument(const char* function, const char* name, PyObject* value) {
    if (value == nullptr || value == Py_None) return nullptr;
    if (!PyCallable_Check(value)) {
        raise_wrong_type(function, name, "callable or None", value);
        return std::nullopt;
    }
    return value;
}

std::optional<dorv::SeatRelease> release_argument(const char* function, const char* name, PyObject* value) {
    if (value == nullptr || value == Py_None) return dorv::SeatRelease::Floating;
    if (!PyBool_Check(value)) {
        raise_wrong_type(function, name, "bool or None", value);
        return std::nullopt;
    }
    return value == Py_True ? dorv::SeatRelease::All : dorv::SeatRelease::Nothing;
}

PyObject* start_seat(PyObject* license, const dorv::ResolvedLicense& record, const dorv::LicenseConfig& config,
                     dorv::CacheSettings cache, PyObject* on_lost, dorv::SeatRelease release) {
    auto* object = alloc_instance<SeatObject>(classes().seat);
    if (object == nullptr) return nullptr;
    object->license = Py_NewRef(license);
    object->on_lost = Py_XNewRef(on_lost);
    new (&object->guard) std::mutex();
    object->seat = nullptr;
    new (&object->last) dorv::Seat::State();
    PyRef owned(reinterpret_cast<PyObject*>(object));
    if (live_seats().closed()) {
        PyErr_SetString(PyExc_RuntimeError, "the interpreter is exiting: no seat can be kept");
        return nullptr;
    }
    PyObject* license_ref = object->license;
    PyObject* on_lost_ref = object->on_lost;
    auto made = without_gil([&]() -> dorv::Result<std::unique_ptr<dorv::Seat>> {
        // Only a licence that can be used here and now has a seat to keep.
        if (auto problem = dorv::license_problem(record))
            return dorv::fail(dorv::CoreError::other(std::move(*problem)));
        return dorv::keep_alive(config, cache, record, release, [license_ref, on_lost_ref](const std::string& problem) {
            report_lost(license_ref, on_lost_ref, problem);
        });
    });
    if (!made) return nullptr;
    if (!*made) return raise_core_error(made->error());
    dorv::Seat* seat = made->value().release();
    {
        std::lock_guard lock(object->guard);
        object->seat = seat;
    }
    if (!live_seats().add(seat)) {
        end_seat(object);
        PyErr_SetString(PyExc_RuntimeError, "the interpreter is exiting: no seat can be kept");
        return nullptr;
    }
    return owned.release();
}

PyObject* make_seat_type() { return PyType_FromSpec(&seat_spec); }

bool register_seat_shutdown() {
    PyRef atexit(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    PyRef hook(PyCFunction_New(&stop_all_seats_def, nullptr));
    if (!hook) return false;
    PyRef registered(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    return static_cast<bool>(registered);
}

}  // namespace qlm
