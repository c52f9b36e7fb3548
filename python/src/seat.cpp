// Seat: a licence kept alive by a native thread while the application runs
// (dorv/providers/seat.hpp), its on_lost callback, and the end of every seat's
// thread when the interpreter exits. The thread may outlive the object (it is
// freed from on_lost, or left running when on_lost does not return): it holds
// nothing of Python's, and needs nothing of the module's state either, since it
// only calls on_lost with the objects it was given and raises nothing. The
// objects take part in garbage collection: on_lost is often a method of the
// object that keeps the seat, a cycle only the collector frees.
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
// closes the list (no seat starts after it), then stops the seats it took out of
// it; their shares keep them alive meanwhile, whoever else frees them.
class LiveSeats {
public:
    [[nodiscard]] bool add(std::shared_ptr<dorv::Seat> seat) {
        std::lock_guard lock(mutex_);
        if (closed_.load()) return false;
        // Seats stopped from their own threads stay listed until those threads end.
        std::erase_if(seats_, [](const auto& live) { return !live->state().running; });
        seats_.push_back(std::move(seat));
        return true;
    }
    void remove(const dorv::Seat* seat) {
        std::lock_guard lock(mutex_);
        std::erase_if(seats_, [seat](const auto& live) { return live.get() == seat; });
    }
    // Asks every thread to end at once, then waits for them: side by side, each
    // at most a second from that request.
    void close_and_stop() {
        std::vector<std::shared_ptr<dorv::Seat>> seats;
        {
            std::lock_guard lock(mutex_);
            closed_.store(true);
            seats.swap(seats_);
        }
        for (const auto& seat : seats) seat->request_stop();
        for (const auto& seat : seats) seat->stop();
    }
    // Read by seat threads: never waits.
    [[nodiscard]] bool closed() const { return closed_.load(); }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<dorv::Seat>> seats_;
    std::atomic<bool> closed_{false};
};

LiveSeats& live_seats() {
    static LiveSeats seats;
    return seats;
}

// What the seat's thread calls on_lost with. The pointers are borrowed from the
// seat object, which clears them when it is freed; both sides use them only with
// the interpreter lock held. The thread's share holds no reference, so nothing
// the thread frees (perhaps after the interpreter has ended) is a Python object.
struct LostTarget {
    PyObject* license = nullptr;
    PyObject* on_lost = nullptr;
};

struct SeatObject {
    PyObject_HEAD PyObject* license;  // the ResolvedLicense
    PyObject* on_lost;                // a callable, or nullptr
    std::shared_ptr<LostTarget> target;
    // Guards `seat` and `last`: end_seat lets the interpreter lock go while it
    // stops the thread, so another thread may stop the seat or read it meanwhile.
    std::mutex guard;
    std::shared_ptr<dorv::Seat> seat;  // nullptr once stopped
    // What the seat said last, kept once it is stopped.
    dorv::Seat::State last;
};

SeatObject* seat_of(PyObject* self) { return reinterpret_cast<SeatObject*>(self); }

// Calls on_lost(licence, problem) with the interpreter lock held and reports what
// it raises as unraisable. The call holds references of its own, so on_lost may
// free the seat object. They are released only when the call returns: a thread
// the interpreter ends inside it (one left running at exit and resumed while the
// interpreter finalises) unwinds through here, and on that way nothing here
// releases a reference or catches.
void call_on_lost(const LostTarget& target, const std::string& problem) {
    if (target.on_lost == nullptr) return;
    PyObject* on_lost = Py_NewRef(target.on_lost);
    PyObject* license = Py_NewRef(target.license);
    PyObject* text = to_python_text(problem);
    PyObject* result = text == nullptr ? nullptr : PyObject_CallFunctionObjArgs(on_lost, license, text, nullptr);
    if (result == nullptr) PyErr_WriteUnraisable(on_lost);
    Py_XDECREF(result);
    Py_XDECREF(text);
    Py_DECREF(license);
    Py_DECREF(on_lost);
}

// Runs on the seat's thread. Nothing runs once the interpreter is exiting.
void report_lost(const LostTarget& target, const std::string& problem) {
    if (live_seats().closed()) return;
    const PyGILState_STATE state = PyGILState_Ensure();
    call_on_lost(target, problem);
    PyGILState_Release(state);
}

// Ends the thread (without the lock: the thread may be waiting for it to call
// on_lost) and keeps the seat's last state. The seat is taken out of the object
// first, so a second caller finds nothing to end. On the seat's own thread (from
// on_lost) the stop is only asked for; elsewhere it waits a second at most.
void end_seat(SeatObject* object) {
    std::shared_ptr<dorv::Seat> seat;
    {
        std::lock_guard lock(object->guard);
        seat = std::exchange(object->seat, nullptr);
    }
    if (!seat) return;
    dorv::Seat::State last;
    {
        ReleasedLock released;
        // A seat stopped from its own thread (on_lost) ends after on_lost returns,
        // giving the seat back meanwhile: it stays listed, so that the exit hook
        // waits for it (a second at most) rather than the process ending under it.
        if (!seat->on_own_thread()) live_seats().remove(seat.get());
        seat->stop();
        last = seat->state();
        seat.reset();
    }
    // Stopped, whether the thread has ended yet or not: it renews nothing more.
    last.running = false;
    last.next_renewal.reset();
    std::lock_guard lock(object->guard);
    object->last = std::move(last);
}

int seat_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(seat_of(self)->license);
    Py_VISIT(seat_of(self)->on_lost);
    return 0;
}

// Breaks a cycle through on_lost. The thread learns first that there is nothing
// left to call (both sides read the target with the interpreter lock held, and a
// call under way holds references of its own). The licence stays: a ResolvedLicense
// refers to no other object, so no cycle runs through it, and the getters need it.
// The seat itself ends when the object is freed, which follows once its cycle is
// broken, on whatever thread the collector runs (the seat's own thread too, from
// on_lost: see end_seat).
int seat_clear(PyObject* self) {
    auto* object = seat_of(self);
    if (object->target) object->target->on_lost = nullptr;
    Py_CLEAR(object->on_lost);
    return 0;
}

void seat_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    auto* object = seat_of(self);
    if (object->target) *object->target = LostTarget{};
    // An exception pending while the object is freed stays pending; a C++ one
    // from ending the seat goes to sys.unraisablehook.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    take_exception(type, value, traceback);
    catching(
        [&] {
            end_seat(object);
            return 0;
        },
        [] {
            PyErr_WriteUnraisable(nullptr);
            return 0;
        });
    PyErr_Restore(type, value, traceback);
    Py_XDECREF(object->license);
    Py_XDECREF(object->on_lost);
    object->last.~State();
    object->seat.~shared_ptr();
    object->guard.~mutex();
    object->target.~shared_ptr();
    free_instance(self);
}

// The seat cannot be freed while the guard is held: end_seat takes it out first.
dorv::Seat::State state_of(PyObject* self) {
    auto* object = seat_of(self);
    std::lock_guard lock(object->guard);
    if (!object->seat) return object->last;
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
        return PyUnicode_FromFormat("<Seat of license %R: lost: %U>", id.get(), problem.get());
    }
    if (!state.running) return PyUnicode_FromFormat("<Seat of license %R: stopped>", id.get());
    if (!state.next_renewal) return PyUnicode_FromFormat("<Seat of license %R: held>", id.get());
    PyRef next(to_python_text(dorv::format_rfc3339(*state.next_renewal)));
    if (!next) return nullptr;
    return PyUnicode_FromFormat("<Seat of license %R: held, next renewal %U>", id.get(), next.get());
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
    {Py_tp_traverse, reinterpret_cast<void*>(seat_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(seat_clear)},
    slot<seat_repr>(Py_tp_repr),
    {Py_tp_methods, seat_methods},
    {Py_tp_getset, seat_getset},
    {0, nullptr},
};

PyType_Spec seat_spec = {"quellfern_license_manager.Seat", sizeof(SeatObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_HAVE_GC, seat_slots};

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

PyObject* start_seat(const ModuleState& state, PyObject* license, const dorv::ResolvedLicense& record,
                     const dorv::LicenseConfig& config, dorv::CacheSettings cache, PyObject* on_lost,
                     dorv::SeatRelease release) {
    auto target = std::make_shared<LostTarget>();
    auto* object = alloc_instance<SeatObject>(state.seat);
    if (object == nullptr) return nullptr;
    object->license = Py_NewRef(license);
    object->on_lost = Py_XNewRef(on_lost);
    move_into(object->target, std::move(target));
    new (&object->guard) std::mutex();
    new (&object->seat) std::shared_ptr<dorv::Seat>();
    new (&object->last) dorv::Seat::State();
    PyRef owned(reinterpret_cast<PyObject*>(object));
    if (live_seats().closed()) {
        PyErr_SetString(PyExc_RuntimeError, "the interpreter is exiting: no seat can be kept");
        return nullptr;
    }
    object->target->license = object->license;
    object->target->on_lost = object->on_lost;
    std::shared_ptr<const LostTarget> shared_target = object->target;
    auto made = without_gil([&] {
        return dorv::keep_alive(config, cache, record, release, dorv::renewed_license_problem,
                                [shared_target](const std::string& problem) { report_lost(*shared_target, problem); });
    });
    if (!made) return nullptr;
    if (!*made) return raise_core_error(state, made->error());
    std::shared_ptr<dorv::Seat> seat(std::move(made->value()));
    {
        std::lock_guard lock(object->guard);
        object->seat = seat;
    }
    if (!live_seats().add(std::move(seat))) {
        end_seat(object);
        PyErr_SetString(PyExc_RuntimeError, "the interpreter is exiting: no seat can be kept");
        return nullptr;
    }
    return owned.release();
}

PyObject* make_seat_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &seat_spec, nullptr); }

bool register_seat_shutdown() {
    PyRef atexit(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    PyRef hook(PyCFunction_New(&stop_all_seats_def, nullptr));
    if (!hook) return false;
    PyRef registered(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    return static_cast<bool>(registered);
}

}  // namespace qlm
