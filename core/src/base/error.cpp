#include "dorv/base/error.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

#include "dorv/base/enum_names.hpp"

namespace dorv {

namespace {

// strerror_r comes in two forms: glibc's returns the text (perhaps not in the
// buffer), POSIX's fills the buffer and returns 0.
[[maybe_unused]] const char* error_text_from(const char* text, const char*) { return text; }
[[maybe_unused]] const char* error_text_from(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }

// By kind: the name debug() shows, and the words display() puts before the
// message. LicenseSpring errors are displayed with their code and status.
constexpr EnumNames<9> kind_names{"Io",        "AccountNotFound", "Format", "Json", "Decode", "LicenseNotFound",
                                  "ApiErrors", "LicenseSpring",   "Other"};
constexpr EnumNames<9> display_prefixes{"File operation failed: ",
                                        "Account not found: ",
                                        "Format error: ",
                                        "Failed to parse JSON content: ",
                                        "Failed to decode Base64 data: ",
                                        "License not found: ",
                                        "",
                                        "",
                                        ""};
static_assert(kind_names.size() == static_cast<std::size_t>(ErrorKind::Other) + 1);

}  // namespace

std::string os_error_text(int errno_value) {
    char buffer[256] = {};
    const char* text = error_text_from(strerror_r(errno_value, buffer, sizeof buffer), buffer);
    if (text == nullptr) return fmt::format("Unknown error {}", errno_value);
    return text;
}

CoreError CoreError::io(int errno_value) {
    return CoreError(ErrorKind::Io, fmt::format("{} (os error {})", os_error_text(errno_value), errno_value));
}
CoreError CoreError::io_message(std::string description) { return CoreError(ErrorKind::Io, std::move(description)); }
CoreError CoreError::account_not_found(std::string message) {
    return CoreError(ErrorKind::AccountNotFound, std::move(message));
}
CoreError CoreError::format(std::string message) { return CoreError(ErrorKind::Format, std::move(message)); }
CoreError CoreError::json(std::string message) { return CoreError(ErrorKind::Json, std::move(message)); }
CoreError CoreError::decode(std::string message) { return CoreError(ErrorKind::Decode, std::move(message)); }
CoreError CoreError::license_not_found(std::string message) {
    return CoreError(ErrorKind::LicenseNotFound, std::move(message));
}
CoreError CoreError::other(std::string message) { return CoreError(ErrorKind::Other, std::move(message)); }

CoreError CoreError::api_errors(std::vector<ApiError> errors) {
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += errors[i].detail;
    }
    CoreError error(ErrorKind::ApiErrors, std::move(joined));
    error.api_errors_ = std::move(errors);
    return error;
}

CoreError CoreError::licensespring(std::string code, std::string message, std::uint16_t status) {
    CoreError error(ErrorKind::LicenseSpring, std::move(message));
    error.code_ = std::move(code);
    error.status_ = status;
    return error;
}

CoreError CoreError::with_http_status(std::uint16_t status) && {
    http_status_ = status;
    return std::move(*this);
}

std::string CoreError::display() const {
    if (kind_ == ErrorKind::LicenseSpring) {
        return fmt::format("licensespring::validate(): {} ({}): {}", code_, status_, message_);
    }
    const std::string_view prefix = enum_name(display_prefixes, kind_, "");
    std::string shown;
    shown.reserve(prefix.size() + message_.size());
    shown.append(prefix).append(message_);
    return shown;
}

std::string CoreError::debug() const { return fmt::format("{}({})", kind_name(kind_), display()); }

std::string_view kind_name(ErrorKind kind) { return enum_name(kind_names, kind, "Other"); }

}  // namespace dorv
