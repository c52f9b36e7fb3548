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
// On Windows: USERPROFILE when absolute, else the profile's Known Folder.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// The UTF-8 text of a path, and the path a UTF-8 text names. On Windows the
// narrow conversions of std::filesystem read the ANSI code page, so a path that
// goes through a std::string (a licence's source, a typed path) goes through these.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path text_path(std::string_view utf8);

// `base` with each of `parts` (UTF-8) appended as path's operator/ appends a
// relative part, built as one string: the store's paths are formed on every call,
// and every operator/ takes the whole path apart again.
[[nodiscard]] std::filesystem::path joined_path(const std::filesystem::path& base,
                                                std::initializer_list<std::string_view> parts);

// <XDG_DATA_HOME or ~/.local/share>/dorv; Other "could not locate home directory" without a home.
// On Windows <LOCALAPPDATA>\dorv\data: the variable when it holds an absolute
// path, else the Known Folder; Io "could not locate the local application data folder" without one.
[[nodiscard]] Result<std::filesystem::path> data_root();
// <XDG_CACHE_HOME or ~/.cache>/dorv, same rule; on Windows <LOCALAPPDATA>\dorv\cache
// (apart from the data: the cache deletes files in its folder).
[[nodiscard]] Result<std::filesystem::path> cache_root();

// mkdir -p, with 0700 for the directories it creates (on Windows a protected
// access list that grants the user alone).
[[nodiscard]] Status create_private_dirs(const std::filesystem::path& dir);

// Writes a file readable by the user alone (0600; missing directories 0700;
// on Windows the user's access alone, as above)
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

// Removes a file (not a directory); Io error on failure, a missing file included.
[[nodiscard]] Status remove_file(const std::filesystem::path& path);
// The same, where a file that is not there counts as removed.
[[nodiscard]] Status remove_file_if_present(const std::filesystem::path& path);

}  // namespace dorv
