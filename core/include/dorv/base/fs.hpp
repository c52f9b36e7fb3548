// The per-user directories and the whole-file reads and writes the core's
// stores and caches are built on.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"

namespace dorv {

// HOME when it holds an absolute path, else the user database's home for the real user ID.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// `base` with each of `parts` appended as path's operator/ appends a relative
// part, built as one string: the store's paths are formed on every call, and
// every operator/ takes the whole path apart again.
[[nodiscard]] std::filesystem::path joined_path(std::string base, std::initializer_list<std::string_view> parts);

// <XDG_DATA_HOME or ~/.local/share>/dorv; Other "could not locate home directory" without a home.
[[nodiscard]] Result<std::filesystem::path> data_root();
// <XDG_CACHE_HOME or ~/.cache>/dorv, same rule.
[[nodiscard]] Result<std::filesystem::path> cache_root();

// mkdir -p, with 0700 for the directories it creates.
[[nodiscard]] Status create_private_dirs(const std::filesystem::path& dir);

// Writes a file readable by the user alone (0600; missing directories 0700)
// through a temporary file in the same directory and a rename, so a reader sees
// the old or the new contents and a failed write never destroys what was there.
[[nodiscard]] Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// Reads a whole regular file (following symbolic links); Io error on failure
// (EISDIR for a directory), and Io "not a regular file" for a FIFO, device or socket,
// which is never opened in a way that could block.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);
// The same for a file that may hold at most `largest` bytes: a larger one is an
// Io error, told by its size before anything is read.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path, std::size_t largest);

}  // namespace dorv
