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

// What went wrong, as an application tells failures apart. The first six show
// their kind's words before the message; the others show the text alone.
enum class ErrorKind {
    Io,               // a file, folder or the terminal could not be used
    AccountNotFound,  // the configuration names an account the registry does not know
    Format,           // a key, file or answer is not of a form the library reads
    Json,             // a JSON document does not parse
    Decode,           // Base64 does not decode
    LicenseNotFound,  // no licence matches
    Network,          // the service could not be reached: connection, TLS, proxy, a broken exchange
    Service,          // the service answered, and refused (its code and HTTP status kept, when it gave them)
    Refused,          // the library declines the call for this licence: not valid here, or not its kind
    Installation,     // a companion object is missing or from another build
    Cancelled,        // the wait was cut short
    Internal,         // a fault of the library or its machine (memory, a library that failed)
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
    [[nodiscard]] static CoreError network(std::string message);
    // A refusal of a service, shown as `message`.
    [[nodiscard]] static CoreError service(std::string message, std::optional<std::string> code = std::nullopt,
                                           std::optional<std::uint16_t> status = std::nullopt);
    // A Keygen error document: its details, one per line; its code the first entry's that has one.
    [[nodiscard]] static CoreError api_errors(std::vector<ApiError> errors,
                                              std::optional<std::uint16_t> status = std::nullopt);
    // A LicenseSpring error document: "licensespring::validate(): {code} ({status}): {message}".
    [[nodiscard]] static CoreError licensespring(std::string code, std::string message, std::uint16_t status);
    [[nodiscard]] static CoreError refused(std::string message);
    [[nodiscard]] static CoreError installation(std::string message);
    [[nodiscard]] static CoreError internal(std::string message);
    // An error of `kind` whose text is `text` as given, without its kind's words
    // ("could not locate home directory" is Io).
    [[nodiscard]] static CoreError plain(ErrorKind kind, std::string text);

    // The same error with "{context}: " before its text (a file's path, say).
    [[nodiscard]] CoreError in_context(std::string_view context) const;

    [[nodiscard]] ErrorKind kind() const { return kind_; }
    // The payload text, without the kind's words (for LicenseSpring errors the service's message).
    [[nodiscard]] const std::string& message() const { return message_; }
    // A service's error entries (Keygen), else empty.
    [[nodiscard]] const std::vector<ApiError>& api_errors() const { return api_errors_; }
    // The refusing service's own error code and the HTTP status of its answer, when it gave them.
    [[nodiscard]] const std::optional<std::string>& code() const { return code_; }
    [[nodiscard]] std::optional<std::uint16_t> status() const { return status_; }

    // The one-line text of the error, with the prefix of its kind.
    [[nodiscard]] const std::string& display() const { return display_; }
    // "Kind(text)" for diagnostics and test failures.
    [[nodiscard]] std::string debug() const;

private:
    // `message` after the words of its kind.
    [[nodiscard]] static CoreError with_prefix(ErrorKind kind, std::string message);
    CoreError(ErrorKind kind, std::string message, std::string display)
        : kind_(kind), message_(std::move(message)), display_(std::move(display)) {}

    ErrorKind kind_;
    std::string message_;
    std::string display_;
    std::vector<ApiError> api_errors_;
    std::optional<std::string> code_;
    std::optional<std::uint16_t> status_;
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
