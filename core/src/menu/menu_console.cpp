// The menu's console on this process's terminal: prompts on standard input and
// output, reports on standard error, panels styled for the terminal.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "dorv/menu/menu.hpp"
#include "dorv/present/present.hpp"
#include "dorv/term/output.hpp"

namespace dorv {
namespace {

// Writes straight to the descriptor after anything the process buffered, so
// the menu's lines, the prompts and the application's own output keep their order.
void write_out(int fd, std::string_view text) {
    std::cout.flush();
    std::fflush(stdout);
    // A failure leaves nowhere to tell anyone.
    [[maybe_unused]] const auto written = term::write_all(fd, text);
}

}  // namespace

MenuConsole MenuConsole::standard(LicenseProvider& provider, CancelCheck cancel) {
    MenuConsole console;
    console.select = [](std::string_view question, std::span<const SelectOption> options, std::string_view exit_label) {
        return dorv::select(question, options, exit_label);
    };
    console.ask_text = [](std::string_view message) { return prompt_text(message); };
    console.confirm = [](std::string_view question) { return prompt_confirmation(question); };
    console.print = [](std::string_view text) { write_out(STDOUT_FILENO, text); };
    console.print_error = [](std::string_view text) { write_out(STDERR_FILENO, text); };
    console.panel = [&provider](const ResolvedLicense& license) -> Result<std::string> {
        DORV_TRY(live_facts, provider.fetch_live_facts(license));
        return render_panel(license, false, std::move(live_facts));
    };
    console.cancel = cancel;
    return console;
}

}  // namespace dorv
