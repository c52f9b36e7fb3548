// Text across the Windows API boundary: the API speaks UTF-16, the library
// UTF-8, and a Win32 error code becomes the system's sentence for it.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace dorv::win32 {

// UTF-8 for UTF-16 text. Strict: none when the text holds an unpaired
// surrogate; otherwise each one becomes U+FFFD.
[[nodiscard]] inline std::optional<std::string> utf8_from_wide(std::wstring_view wide, bool strict) {
    if (wide.empty()) return std::string();
    const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
    const int wide_length = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(length), '\0');
    if (::WideCharToMultiByte(CP_UTF8, flags, wide.data(), wide_length, text.data(), length, nullptr, nullptr) !=
        length) {
        return std::nullopt;
    }
    return text;
}

// UTF-16 for UTF-8 text; invalid sequences become U+FFFD.
[[nodiscard]] inline std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) return std::wstring();
    const int text_length = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), text_length, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), text_length, wide.data(), length);
    return wide;
}

// "<the system's message> (os error <code>)", as errno values are rendered.
[[nodiscard]] inline std::string error_text(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring_view sentence = length > 0 && message != nullptr ? std::wstring_view(message, length) : L"";
    // The system's messages end with a full stop and a line break.
    while (!sentence.empty() && (sentence.back() == L'\n' || sentence.back() == L'\r' || sentence.back() == L' ' ||
                                 sentence.back() == L'.')) {
        sentence.remove_suffix(1);
    }
    std::string text = utf8_from_wide(sentence, false).value_or(std::string());
    if (message != nullptr) ::LocalFree(message);
    if (text.empty()) text = "Unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace dorv::win32

#endif
