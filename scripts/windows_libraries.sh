#!/usr/bin/env bash
# The static libraries the Windows build links, cross-built for
# x86_64-w64-mingw32 with Debian's mingw-w64 (posix threads) from Debian's own
# source packages of the versions installed here (Debian's patches applied; a
# version that has left the archive falls back to the archive's current one):
#
#   - libsodium;
#   - OpenSSL's libcrypto and libssl;
#   - libcurl for HTTP and HTTPS over OpenSSL only, with zlib (Debian's
#     libz-mingw-w64-dev), as the lean Linux libcurl of lean_libraries.sh;
#   - ICU's common library (libicuuc) with a data library cut down to the items
#     the core opens (QLM_ICU_DATA_ITEMS, as for the wheel);
#   - GoogleTest;
#   - fmt's and nlohmann-json's headers (the same for every target), with small
#     CMake package files of their own.
#
# Everything is installed into build/win/prefix, which the CMake toolchain file
# cmake/mingw-w64-x86_64.cmake reads. Each library is rebuilt only when its
# stamp (prefix/.stamps/<name>: the source version, the compiler's version and
# the function that builds it) changes. prefix/VERSIONS lists what was built
# and how long each build took.
#
#   bash scripts/windows_libraries.sh     builds what is missing and prints the prefix
#   source scripts/windows_libraries.sh   defines qlm_windows_libraries (setup.sh sources it)

if [[ -z ${QLM_ROOT:-} ]]; then
  # Run by itself: setup.sh defines everything, this file's functions included.
  # shellcheck source=scripts/setup.sh
  source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
  qlm_windows_libraries
  exit
fi

QLM_WIN="$QLM_ROOT/build/win"
QLM_WIN_PREFIX="$QLM_WIN/prefix"
QLM_WIN_WORK="$QLM_WIN/work"
QLM_WIN_HOST=x86_64-w64-mingw32
QLM_WIN_TOOLCHAIN="$QLM_ROOT/cmake/mingw-w64-x86_64.cmake"

qlm_win_jobs() {
  local cores
  cores=$(nproc)
  printf '%s' "${QLM_JOBS:-$((cores < 6 ? cores : 6))}"
}

# What every library's stamp shares: the cross compiler's version and the toolchain file.
qlm_win_common_stamp() {
  printf '%s %s' "$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)" \
    "$(sha256sum "$QLM_WIN_TOOLCHAIN" | cut -c1-16)"
}

# Runs the build function qlm_win_build_$1 for the source of binary package $2
# unless the stamp says its result is in the prefix already. The function gets
# the unpacked source and a scratch build directory.
qlm_win_library() {
  local name=$1 binary=$2 stamp_file="$QLM_WIN_PREFIX/.stamps/$1" stamp
  stamp="$(dpkg-query -W -f='${source:Version}' "$binary") $(qlm_win_common_stamp) \
$(declare -f "qlm_win_build_$name" | sha256sum | cut -c1-16)"
  if [[ -f $stamp_file && $(<"$stamp_file") == "$stamp" ]]; then
    return 0
  fi
  local source="$QLM_WIN_WORK/$name-source" build="$QLM_WIN_WORK/$name-build" started=$SECONDS
  qlm_debian_source "$binary" "$source" || return
  local version
  version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
  qlm_log "building $name $version for Windows" >&2
  rm -rf "$build" "$QLM_WIN_PREFIX/.stamps/$name"
  mkdir -p "$build" "$QLM_WIN_PREFIX/.stamps"
  # The build's output goes to a log, shown when the build fails.
  local log="$QLM_WIN_WORK/$name.log"
  if ! "qlm_win_build_$name" "$source" "$build" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    qlm_die "building $name for Windows failed (the whole output: $log)"
  fi
  rm -rf "$source" "$build" "$log" "$QLM_WIN_WORK"/*.orig.tar.*
  printf '%s\n' "$stamp" >"$stamp_file"
  local took=$((SECONDS - started))
  sed -i "/^$name /d" "$QLM_WIN_PREFIX/VERSIONS" 2>/dev/null || true
  printf '%s %s %ss\n' "$name" "$version" "$took" >>"$QLM_WIN_PREFIX/VERSIONS"
  qlm_log "$name $version built in ${took}s" >&2
}

qlm_win_build_sodium() {
  local source=$1 build=$2
  (cd "$source" && autoreconf -fi >/dev/null) || return
  (cd "$build" && "$source/configure" -q --host="$QLM_WIN_HOST" CC="$QLM_WIN_HOST-gcc-posix" \
    --prefix="$QLM_WIN_PREFIX" --disable-shared --enable-static --disable-dependency-tracking) || return
  make -C "$build" -s -j"$(qlm_win_jobs)" install
}

qlm_win_build_openssl() {
  local source=$1 build=$2
  # The library parts alone: no apps, tests, engines, legacy provider or loadable modules.
  (cd "$build" && "$source/Configure" mingw64 --cross-compile-prefix="$QLM_WIN_HOST-" CC=gcc-posix \
    --prefix="$QLM_WIN_PREFIX" --libdir=lib no-shared no-tests no-module no-legacy no-engine no-dso \
    no-async) || return
  make -C "$build" -s -j"$(qlm_win_jobs)" build_libs || return
  make -C "$build" -s install_dev
}

qlm_win_build_curl() {
  local source=$1 build=$2
  # Windows has no CA bundle file: the agent asks for the system's store instead.
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$QLM_WIN_TOOLCHAIN" \
    -DQLM_WINDOWS_PREFIX="$QLM_WIN_PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$QLM_WIN_PREFIX" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF -DCURL_ZLIB=ON \
    -DENABLE_THREADED_RESOLVER=ON -DENABLE_UNIX_SOCKETS=OFF -DUSE_WIN32_IDN=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    >/dev/null || return
  cmake --build "$build" -j "$(qlm_win_jobs)" || return
  cmake --install "$build" >/dev/null
}

# ICU's cross build wants a build for the build machine beside it, but only for
# its tools and data; the common library needs no more of it than the two
# configuration files it names. The data is ICU's own package (data/in) cut
# down with Debian's icupkg and turned into an object by genccode, as for the wheel.
qlm_win_build_icu() {
  local source=$1/source build=$2
  mkdir -p "$build/native" "$build/cross" "$build/data" || return
  (cd "$build/native" && "$source/configure" -q --disable-tools --disable-tests --disable-samples \
    --disable-extras --disable-icuio --disable-layoutex &&
    make -s config/icucross.mk config/icucross.inc) || return
  (cd "$build/cross" && "$source/configure" -q --host="$QLM_WIN_HOST" CC="$QLM_WIN_HOST-gcc-posix" \
    CXX="$QLM_WIN_HOST-g++-posix" --with-cross-build="$build/native" --prefix="$QLM_WIN_PREFIX" \
    --enable-static --disable-shared --disable-tools --disable-tests --disable-samples --disable-extras \
    --disable-icuio --disable-layoutex --with-data-packaging=static) || return
  mkdir -p "$build/cross/lib" || return
  make -C "$build/cross/common" -s -j"$(qlm_win_jobs)" || return
  local full
  full=$(compgen -G "$source/data/in/icudt*l.dat" | head -n1)
  [[ -f $full ]] || qlm_die "ICU's source has no data package in data/in"
  local name major
  name=$(basename "$full" .dat)
  major=${name#icudt}
  major=${major%l}
  icupkg -l "$full" | grep -vxF -f <(printf '%s\n' "${QLM_ICU_DATA_ITEMS[@]}") >"$build/data/cut.txt"
  mkdir -p "$build/data/lean"
  icupkg -r "$build/data/cut.txt" "$full" "$build/data/lean/$name.dat" || return
  genccode -q -a gcc-mingw64 -e "icudt$major" -d "$build/data/lean" "$build/data/lean/$name.dat" || return
  "$QLM_WIN_HOST-gcc-posix" -c -o "$build/data/icudt.o" "$build/data/lean/${name}_dat.S" || return
  mkdir -p "$QLM_WIN_PREFIX/lib" "$QLM_WIN_PREFIX/include/unicode"
  rm -f "$QLM_WIN_PREFIX/lib/libicudt.a"
  "$QLM_WIN_HOST-ar" rcs "$QLM_WIN_PREFIX/lib/libicudt.a" "$build/data/icudt.o" || return
  # mingw's static ICU is named sicuuc; CMake's FindICU looks for icuuc.
  local library
  library=$(find "$build/cross/lib" -name '*icuuc*.a' | head -n1)
  [[ -f $library ]] || qlm_die "ICU's cross build left no static libicuuc"
  cp "$library" "$QLM_WIN_PREFIX/lib/libicuuc.a"
  cp "$source"/common/unicode/*.h "$QLM_WIN_PREFIX/include/unicode/"
  cp "$build"/cross/common/unicode/*.h "$QLM_WIN_PREFIX/include/unicode/" 2>/dev/null || true
}

qlm_win_build_gtest() {
  local source=$1 build=$2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$QLM_WIN_TOOLCHAIN" \
    -DQLM_WINDOWS_PREFIX="$QLM_WIN_PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$QLM_WIN_PREFIX" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >/dev/null || return
  cmake --build "$build" -j "$(qlm_win_jobs)" || return
  cmake --install "$build" >/dev/null
}

# The header-only libraries are the system's headers, copied (the toolchain
# file keeps the system's include directory out of reach).
qlm_win_headers() {
  local stamp_file="$QLM_WIN_PREFIX/.stamps/headers" stamp
  stamp="$(dpkg-query -W -f='${Version} ' libfmt-dev nlohmann-json3-dev) $(declare -f qlm_win_headers | sha256sum | cut -c1-16)"
  if [[ -f $stamp_file && $(<"$stamp_file") == "$stamp" ]]; then
    return 0
  fi
  local include="$QLM_WIN_PREFIX/include" cmake_dir="$QLM_WIN_PREFIX/lib/cmake"
  rm -rf "$include/fmt" "$include/nlohmann" "$cmake_dir/fmt" "$QLM_WIN_PREFIX/share/cmake/nlohmann_json"
  mkdir -p "$include" "$cmake_dir/fmt" "$QLM_WIN_PREFIX/share/cmake" "$QLM_WIN_PREFIX/.stamps"
  cp -r /usr/include/fmt /usr/include/nlohmann "$include/" || return
  # nlohmann-json's package files find their headers relative to themselves.
  cp -r /usr/share/cmake/nlohmann_json "$QLM_WIN_PREFIX/share/cmake/" || return
  # fmt's refer to the system's shared library; the build uses the headers alone.
  cp /usr/lib/x86_64-linux-gnu/cmake/fmt/fmt-config-version.cmake "$cmake_dir/fmt/" || return
  cat >"$cmake_dir/fmt/fmt-config.cmake" <<'CMAKE'
# fmt's headers alone (the build compiles fmt's own part itself).
if(NOT TARGET fmt::fmt-header-only)
  add_library(fmt::fmt-header-only INTERFACE IMPORTED)
  set_target_properties(fmt::fmt-header-only PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
endif()
CMAKE
  printf '%s\n' "$stamp" >"$stamp_file"
}

# The binary packages whose sources the Windows libraries are built from.
QLM_WIN_SOURCE_PACKAGES=(libsodium-dev libssl-dev libcurl4-openssl-dev libicu-dev libgtest-dev)

# Downloads the sources the Windows libraries are built from (set-up does, so
# that building them later needs no network).
qlm_windows_sources() {
  local binary
  for binary in "${QLM_WIN_SOURCE_PACKAGES[@]}"; do
    qlm_debian_source_dsc "$binary" >/dev/null || return
  done
}

# Builds what is missing and prints the prefix.
qlm_windows_libraries() {
  command -v "$QLM_WIN_HOST-g++-posix" >/dev/null || qlm_die "$QLM_WIN_HOST-g++-posix is not installed"
  mkdir -p "$QLM_WIN_PREFIX" "$QLM_WIN_WORK"
  qlm_win_headers || return
  qlm_win_library sodium libsodium-dev || return
  qlm_win_library openssl libssl-dev || return
  qlm_win_library curl libcurl4-openssl-dev || return
  qlm_win_library icu libicu-dev || return
  qlm_win_library gtest libgtest-dev || return
  printf '%s\n' "$QLM_WIN_PREFIX"
}
