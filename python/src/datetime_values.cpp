// The datetime values conversions need, made from the datetime module on the
// first use rather than at import: importing datetime costs more than the rest
// of the module's initialisation. Made once per process and kept; when two
// threads make them at the same time, the first to finish is kept.
#include <atomic>

#include "binding.hpp"

namespace qlm {
namespace {

struct DatetimeValues {
    PyObject* epoch;      // datetime(1970, 1, 1, tzinfo=timezone.utc)
    PyObject* timedelta;  // the timedelta class
};

std::atomic<const DatetimeValues*> made_values{nullptr};

const DatetimeValues* make_datetime_values() {
    PyRef datetime_module(PyImport_ImportModule("datetime"));
    if (!datetime_module) return nullptr;
    PyRef timezone(PyObject_GetAttrString(datetime_module.get(), "timezone"));
    PyRef utc(timezone ? PyObject_GetAttrString(timezone.get(), "utc") : nullptr);
    PyRef datetime_type(PyObject_GetAttrString(datetime_module.get(), "datetime"));
    if (!utc || !datetime_type) return nullptr;
    PyRef epoch(PyObject_CallFunction(datetime_type.get(), "iiiiiiiO", 1970, 1, 1, 0, 0, 0, 0, utc.get()));
    PyRef timedelta(PyObject_GetAttrString(datetime_module.get(), "timedelta"));
    if (!epoch || !timedelta) return nullptr;
    return new DatetimeValues{epoch.release(), timedelta.release()};
}

const DatetimeValues* datetime_values() {
    if (const DatetimeValues* values = made_values.load(std::memory_order_acquire)) return values;
    const DatetimeValues* made = make_datetime_values();
    if (made == nullptr) return nullptr;
    const DatetimeValues* earlier = nullptr;
    if (made_values.compare_exchange_strong(earlier, made, std::memory_order_acq_rel)) return made;
    Py_DECREF(made->epoch);
    Py_DECREF(made->timedelta);
    delete made;
    return earlier;
}

}  // namespace

PyObject* datetime_epoch() {
    const DatetimeValues* values = datetime_values();
    return values != nullptr ? values->epoch : nullptr;
}

PyObject* timedelta_type() {
    const DatetimeValues* values = datetime_values();
    return values != nullptr ? values->timedelta : nullptr;
}

}  // namespace qlm
