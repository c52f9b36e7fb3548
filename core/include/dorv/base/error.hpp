// The core's single error type. Every fallible operation returns Result<T>:
// the value, or a CoreError whose display() is the one-line text users see.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv {

enum class ErrorKind {
    Io,
    AccountNotFound,
    Format,
    Json,
    Decode,
    LicenseNotFound,
    ApiErrors,
    LicenseSpring,
    Other,
};

// One entry of a service's error document.
struct ApiError {
    std::string detail;
    std::optional<std::string> code;
};

class CoreError {
public:
    // Io carries the operating system's description of the failure (errno).
    [[nodiscard]] static CoreError io(int errno_value);
    [[nodiscard]] static CoreError io_message(std::string description);
    [[nodiscard]] static CoreError account_not_found(std::string message);
    [[nodiscard]] static CoreError format(std::string message);
    [[nodiscard]] static CoreError json(std::string message);
    [[nodiscard]] static CoreError decode(std::string message);
    [[nodiscard]] static CoreError license_not_found(std::string message);
    [[nodiscard]] static CoreError api_errors(std::vector<ApiError> errors);
    [[nodiscard]] static CoreError licensespring(std::string code, std::string message, std::uint16_t status);
    [[nodiscard]] static CoreError other(std::string message);

    [[nodiscard]] ErrorKind kind() const { return kind_; }
    // The payload text (for ApiErrors the joined details, for LicenseSpring the message).
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const std::vector<ApiError>& api_errors() const { return api_errors_; }
    [[nodiscard]] const std::string& licensespring_code() const { return code_; }
    [[nodiscard]] std::uint16_t licensespring_status() const { return status_; }
    // The HTTP status of the service's answer this error reports (a refusal, a
    // server failure); 0 for an error that reports no answer.
    [[nodiscard]] std::uint16_t http_status() const { return http_status_; }
    // This error, as the report of an answer with HTTP status `status`.
    [[nodiscard]] CoreError with_http_status(std::uint16_t status) &&;

    // The one-line text of the error, with the prefix of its kind.
    [[nodiscard]] std::string display() const;
    // "Kind(payload)" for diagnostics and test failures.
    [[nodiscard]] std::string debug() const;

private:
    CoreError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    ErrorKind kind_;
    std::string message_;
    std::vector<ApiError> api_errors_;
    std::string code_;
    std::uint16_t status_ = 0;
    std::uint16_t http_status_ = 0;
};

[[nodiscard]] std::string_view kind_name(ErrorKind kind);

// The operating system's description of an errno value, as strerror gives it,
// read in a way that is safe while other threads do the same.
[[nodiscard]] std::string os_error_text(int errno_value);

template <typename T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError error) { return std::unexpected<CoreError>(std::move(error)); }

// Early return on an error inside a function returning Result<T> or Status:
//   DORV_TRY(document, parse_json_document(text));   // `document` is the value
#define DORV_TRY(var, expr)                                       \
    auto var##_result = (expr);                                   \
    if (!var##_result) return ::dorv::fail(var##_result.error()); \
    auto var = std::move(*var##_result) /* NOLINT(bugprone-macro-parentheses): `var` names a variable */

// The same for an expression giving a Status:
//   DORV_CHECK(key.verify());
#define DORV_CHECK(expr)                                          \
    do {                                                          \
        if (auto dorv_status_ = (expr); !dorv_status_) {          \
            return ::dorv::fail(std::move(dorv_status_).error()); \
        }                                                         \
    } while (false)

}  // namespace dorv
