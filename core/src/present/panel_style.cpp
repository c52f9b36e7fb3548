#include <unistd.h>

#include <cstdlib>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/present/present.hpp"
#include "dorv/store/trusted_time.hpp"
#include "dorv/term/output.hpp"
#include "dorv/term/size.hpp"

namespace dorv {
namespace {

// Narrower terminals get the unboxed layout: the value column would vanish.
constexpr std::size_t narrowest_box = 20;

bool colour_wanted() {
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && *no_colour != '\0') return false;
    return term::is_terminal(STDOUT_FILENO);
}

}  // namespace

PanelStyle PanelStyle::detect() {
    PanelStyle style;
    // The controlling terminal's size, so a panel piped to a file or a pager
    // still gets the box of the terminal the user is looking at.
    if (const auto size = term::controlling_terminal_size(); size && size->columns >= narrowest_box) {
        style.boxed = true;
        style.width = size->columns;
    }
    style.colour = colour_wanted();
    return style;
}

PanelOptions PanelOptions::for_terminal(bool show_key, const Clock& clock) {
    return PanelOptions{show_key, PanelStyle::detect(), clock(), [] { return get_machine_id(); },
                        {},       read_trusted_time()};
}

}  // namespace dorv
