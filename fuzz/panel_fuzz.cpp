// Panels of hostile licence data: whatever a key or file says, the panel and the
// problem line render, and without colour they carry no escape sequence.
// Input: a byte choosing the reader, a byte choosing the layout, then the text.
#include <cstdlib>
#include <memory>

#include "dorv/base/json_reader.hpp"
#include "dorv/present/present.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/keygen/signed_key.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "fuzz_input.hpp"

namespace {

// Builds a licence from fuzzed text with one of three readers, then renders its problem line and
// its panel, aborting if either contains an escape byte. The first two input bytes choose reader
// and layout, and the rest is the licence text. Text that a reader refuses gives a null licence,
// which still goes through both renderers, so the case without data is exercised as well.
std::shared_ptr<const dorv::LicenseData> read_license(unsigned reader, std::string_view text) {
    switch (reader % 3) {
        case 0:
            if (auto license = dorv::quellfern::QuellfernLicense::read(text)) {
                return std::make_shared<dorv::quellfern::QuellfernLicense>(std::move(*license));
            }
            return nullptr;
        case 1:
            if (auto activation = dorv::devolens::DevolensActivation::read(text)) {
                return std::make_shared<dorv::devolens::DevolensActivation>(std::move(*activation));
            }
            return nullptr;
        default:
            if (auto document = dorv::parse_json_document(text)) {
                if (auto dataset = dorv::keygen::signed_key::read_data(*document)) {
                    return std::make_shared<dorv::keygen::signed_key::Data>(std::move(*dataset));
                }
            }
            return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = dorv::fuzz::as_text(data, size);
    // The reader byte comes off first and the layout byte second; swapping the calls would change
    // what every saved input means. Missing bytes count as 0.
    unsigned reader = dorv::fuzz::take_selector(text);
    unsigned layout = dorv::fuzz::take_selector(text);

    dorv::ResolvedLicense license{dorv::LicenseSource::env("APP_LICENSE"), read_license(reader, text)};
    dorv::PanelOptions options;
    // The lowest bit shows the key, the next draws the box, and the remaining six give a width
    // from 0 to 63. A byte of 83 means key shown, boxed, width 20.
    options.show_key = (layout & 1) != 0;
    options.style.boxed = (layout & 2) != 0;
    options.style.width = layout >> 2;
    // A fixed time and machine ID make an input give the same result on every run.
    options.now = dorv::Instant{} + std::chrono::seconds(1'750'000'000);
    options.machine_id = [] { return dorv::Result<std::string>("fuzz-machine"); };

    auto problem = dorv::license_problem(license, options.now, options.machine_id);
    // Having no problem line is fine, and so is a panel that fails to render; only an escape byte
    // in produced text counts as a failure.
    if (problem && problem->find('\x1b') != std::string::npos) std::abort();
    auto panel = dorv::render_panel(license, options);
    if (panel && panel->find('\x1b') != std::string::npos) std::abort();
    return 0;
}
