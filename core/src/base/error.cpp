#include "dorv/base/error.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

#include "dorv/base/enum_names.hpp"

namespace dorv {

namespace {

// strerror_r comes in two forms: glibc's returns the text (perhaps not in the
// buffer), POSIX's fills the buffer and returns 0. Windows has strerror_s, of
// the second form.
[[maybe_unused]] const char* error_text_from(const char* text, const char*) { return text; }
[[maybe_unused]] const char* error_text_from(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }

#ifdef _WIN32
int error_text_into(int errno_value, char* buffer, std::size_t size) { return strerror_s(buffer, size, errno_value); }
#else
auto error_text_into(int errno_value, char* buffer, std::size_t size) { return strerror_r(errno_value, buffer, size); }
#endif

// By kind: the name debug() shows, and the words display() puts before the
// message. The kinds after LicenseNotFound show their text alone.
constexpr EnumNames<12> kind_names{"Io",      "AccountNotFound", "Format",    "Json",
                                   "Decode",  "LicenseNotFound", "Network",   "Service",
                                   "Refused", "Installation",    "Cancelled", "Internal"};
constexpr EnumNames<6> display_prefixes{
    "File operation failed: ",        "Account not found: ", "Format error: ", "Failed to parse JSON content: ",
    "Failed to decode Base64 data: ", "License not found: "};
static_assert(kind_names.size() == static_cast<std::size_t>(ErrorKind::Internal) + 1);

}  // namespace

std::string os_error_text(int errno_value) {
    char buffer[256] = {};
    const char* text = error_text_from(error_text_into(errno_value, buffer, sizeof buffer), buffer);
    if (text == nullptr) return fmt::format("Unknown error {}", errno_value);
    return text;
}

CoreError CoreError::plain(ErrorKind kind, std::string text) {
    std::string display = text;
    return CoreError(kind, std::move(text), std::move(display));
}

CoreError CoreError::with_prefix(ErrorKind kind, std::string message) {
    std::string display = fmt::format("{}{}", enum_name(display_prefixes, kind, ""), message);
    return CoreError(kind, std::move(message), std::move(display));
}

CoreError CoreError::io(int errno_value) {
    return io_message(fmt::format("{} (os error {})", os_error_text(errno_value), errno_value));
}
CoreError CoreError::io_message(std::string description) { return with_prefix(ErrorKind::Io, std::move(description)); }
CoreError CoreError::account_not_found(std::string message) {
    return with_prefix(ErrorKind::AccountNotFound, std::move(message));
}
CoreError CoreError::format(std::string message) { return with_prefix(ErrorKind::Format, std::move(message)); }
CoreError CoreError::json(std::string message) { return with_prefix(ErrorKind::Json, std::move(message)); }
CoreError CoreError::decode(std::string message) { return with_prefix(ErrorKind::Decode, std::move(message)); }
CoreError CoreError::license_not_found(std::string message) {
    return with_prefix(ErrorKind::LicenseNotFound, std::move(message));
}
CoreError CoreError::network(std::string message) { return plain(ErrorKind::Network, std::move(message)); }
CoreError CoreError::refused(std::string message) { return plain(ErrorKind::Refused, std::move(message)); }
CoreError CoreError::installation(std::string message) { return plain(ErrorKind::Installation, std::move(message)); }
CoreError CoreError::internal(std::string message) { return plain(ErrorKind::Internal, std::move(message)); }

CoreError CoreError::service(std::string message, std::optional<std::string> code,
                             std::optional<std::uint16_t> status) {
    CoreError error = plain(ErrorKind::Service, std::move(message));
    error.code_ = std::move(code);
    error.status_ = status;
    return error;
}

CoreError CoreError::api_errors(std::vector<ApiError> errors, std::optional<std::uint16_t> status) {
    std::string joined;
    std::optional<std::string> code;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += errors[i].detail;
        if (!code) code = errors[i].code;
    }
    CoreError error = service(std::move(joined), std::move(code), status);
    error.api_errors_ = std::move(errors);
    return error;
}

CoreError CoreError::licensespring(std::string code, std::string message, std::uint16_t status) {
    std::string display = fmt::format("licensespring::validate(): {} ({}): {}", code, status, message);
    CoreError error(ErrorKind::Service, std::move(message), std::move(display));
    error.code_ = std::move(code);
    error.status_ = status;
    return error;
}

CoreError CoreError::in_context(std::string_view context) const {
    CoreError error = *this;
    error.display_ = fmt::format("{}: {}", context, display_);
    error.message_ = error.display_;
    return error;
}

std::string CoreError::debug() const { return fmt::format("{}({})", kind_name(kind_), display_); }

std::string_view kind_name(ErrorKind kind) { return enum_name(kind_names, kind, "Other"); }

}  // namespace dorv
