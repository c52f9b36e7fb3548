#!/usr/bin/env bash
# The two libraries the wheel carries in a build of its own rather than the
# system's (sourced by setup.sh; used by qlm_build_wheel):
#
#   - libcurl, built from Debian's own source package of the installed version
#     (with Debian's patches) as a static library that speaks HTTP and HTTPS
#     through OpenSSL only: the system's libcurl also links GnuTLS (through
#     librtmp and OpenLDAP), Kerberos, LDAP, libssh2, libpsl, libidn2 and
#     nghttp2, none of which the module uses (it maps host names itself, with ICU).
#   - ICU's data library, cut down to the items the module's ICU calls load
#     (the UTS 46 mapping; casing and character properties are built into
#     libicuuc), rebuilt with Debian's ICU tools (icupkg, genccode).
#
# Both land under build/lean/ and are rebuilt only when their inputs change.

QLM_LEAN="$QLM_ROOT/build/lean"

# The ICU data items the module opens; everything else is cut.
QLM_ICU_DATA_ITEMS=(uts46.nrm)

# The .dsc of Debian's source package of the installed version of binary package
# $1 (printed), downloaded when it is not there yet; when that version has left
# the archive, the archive's current one. apt works from a sources list of its
# own under build/lean/apt, so the machine's apt configuration is left as it is.
qlm_debian_source_dsc() {
  local binary=$1 apt="$QLM_LEAN/apt"
  local source version
  source=$(dpkg-query -W -f='${source:Package}' "$binary") || qlm_die "$binary is not installed"
  version=$(dpkg-query -W -f='${source:Version}' "$binary")
  local codename
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:?}")
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/download"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    printf 'deb-src [signed-by=%s] http://deb.debian.org/debian %s main\n' "$keyring" "$codename"
    printf 'deb-src [signed-by=%s] http://deb.debian.org/debian %s-updates main\n' "$keyring" "$codename"
    printf 'deb-src [signed-by=%s] http://deb.debian.org/debian-security %s-security main\n' "$keyring" "$codename"
  } >"$apt/sources.list"
  local options=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
  local dsc="$apt/download/${source}_${version#*:}.dsc"
  # A source that has left the archive was replaced by the one named here.
  local replaced="$apt/download/${source}_${version#*:}.replaced"
  if [[ ! -f $dsc && -f $replaced ]]; then
    dsc="$apt/download/$(<"$replaced")"
  fi
  if [[ ! -f $dsc ]]; then
    qlm_log "fetching Debian's source package $source $version" >&2
    apt-get "${options[@]}" update >&2 || return
    if ! (cd "$apt/download" && apt-get "${options[@]}" source --download-only "$source=$version") >&2; then
      # The archive keeps only the current version of a package (the security
      # and point-release updates replace it); take that one.
      qlm_log "$source $version has left the archive; taking its current version" >&2
      (cd "$apt/download" && apt-get "${options[@]}" source --download-only "$source") >&2 || return
      dsc=$(ls -t "$apt/download/${source}_"*.dsc | head -n1)
      printf '%s\n' "${dsc##*/}" >"$replaced"
    fi
  fi
  printf '%s\n' "$dsc"
}

# Unpacks Debian's source package of binary package $1 (qlm_debian_source_dsc)
# into $2, patches applied.
qlm_debian_source() {
  local dsc
  dsc=$(qlm_debian_source_dsc "$1") || return
  rm -rf "$2"
  dpkg-source --no-check -x "$dsc" "$2" >&2
}

# A static, position-independent libcurl for HTTP and HTTPS over OpenSSL, with
# zlib for gzip answers and the threaded resolver; installed with its CMake
# package under build/lean/curl, whose path is printed.
qlm_lean_curl() {
  local prefix="$QLM_LEAN/curl" version
  # The stamp changes with the Debian version and with this function's options.
  version="$(dpkg-query -W -f='${Version}' libcurl4-openssl-dev) $(declare -f qlm_lean_curl | sha256sum | cut -c1-16)"
  local stamp="$prefix/.qlm-lean-curl"
  if [[ -f $stamp && $(<"$stamp") == "$version" ]]; then
    printf '%s\n' "$prefix"
    return 0
  fi
  local source="$QLM_LEAN/curl-source" build="$QLM_LEAN/curl-build"
  qlm_debian_source libcurl4-openssl-dev "$source" || return
  qlm_log "building a static libcurl (HTTP and HTTPS over OpenSSL only)" >&2
  rm -rf "$build" "$prefix"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=ON -DENABLE_THREADED_RESOLVER=ON \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs >&2 || return
  cmake --build "$build" >&2 || return
  cmake --install "$build" >&2 || return
  printf '%s\n' "$version" >"$stamp"
  printf '%s\n' "$prefix"
}

# The soname of the ICU data library libicuuc links (libicudata.so.72).
qlm_icu_data_soname() {
  local icuuc
  icuuc=$(ldconfig -p | sed -n 's/^\s*libicuuc\.so\.[0-9]* (.*) => //p' | head -n1)
  [[ -n $icuuc ]] || qlm_die "libicuuc is not installed"
  readelf -d "$icuuc" | sed -n 's/.*(NEEDED).*\[\(libicudata\.so\.[0-9]*\)\].*/\1/p'
}

# A libicudata with the system's soname that carries only QLM_ICU_DATA_ITEMS,
# in build/lean/icu (printed). The system library's data is one ICU package
# (the symbol icudt<N>_dat); icupkg lists and extracts its items, and genccode
# turns the cut-down package back into an object with that symbol.
qlm_lean_icu_data() {
  local out="$QLM_LEAN/icu" soname system
  soname=$(qlm_icu_data_soname) || return
  system=$(ldconfig -p | sed -n "s/^\s*$soname (.*) => //p" | head -n1)
  [[ -f $system ]] || qlm_die "$soname is not installed"
  local stamp="$out/.qlm-lean-icu" wanted
  wanted=$(printf '%s\n' "$(sha256sum "$system" | cut -d' ' -f1)" "${QLM_ICU_DATA_ITEMS[@]}")
  if [[ -f $stamp && $(<"$stamp") == "$wanted" ]]; then
    printf '%s\n' "$out"
    return 0
  fi
  local major=${soname##*.} work="$QLM_LEAN/icu-work"
  local name="icudt${major}l"
  qlm_log "cutting ICU's data down to: ${QLM_ICU_DATA_ITEMS[*]}" >&2
  rm -rf "$work" "$out"
  mkdir -p "$work" "$out"
  # The package's bytes, found through the symbol table of the system library.
  "$QLM_VENV/bin/python" - "$system" "icudt${major}_dat" "$work/full.dat" <<'EOF' || return
import subprocess, sys
library, symbol, out = sys.argv[1:]
symbols = subprocess.run(["nm", "-D", "-S", library], capture_output=True, text=True, check=True).stdout
address, size = next((int(f[0], 16), int(f[1], 16)) for f in map(str.split, symbols.splitlines())
                     if len(f) == 4 and f[3] == symbol)
headers = subprocess.run(["readelf", "-W", "-l", library], capture_output=True, text=True, check=True).stdout
for fields in (line.split() for line in headers.splitlines()):
    if fields[:1] == ["LOAD"]:
        offset, vaddr, filesz = int(fields[1], 16), int(fields[2], 16), int(fields[4], 16)
        if vaddr <= address < vaddr + filesz:
            with open(library, "rb") as f:
                f.seek(offset + address - vaddr)
                data = f.read(size)
            break
else:
    sys.exit(f"{symbol} is in no loaded segment of {library}")
with open(out, "wb") as f:
    f.write(data)
EOF
  # icupkg wants the package named as its items' prefix.
  mv "$work/full.dat" "$work/$name.dat"
  icupkg -l "$work/$name.dat" | grep -vxF -f <(printf '%s\n' "${QLM_ICU_DATA_ITEMS[@]}") >"$work/cut.txt"
  mkdir -p "$work/lean"
  icupkg -r "$work/cut.txt" "$work/$name.dat" "$work/lean/$name.dat" >&2 || return
  genccode -q -a gcc -e "icudt${major}" -d "$work/lean" "$work/lean/$name.dat" >&2 || return
  local assembly="$work/lean/${name}_dat.S"
  cc -shared -fPIC -o "$out/$soname" -Wl,-soname,"$soname" "$assembly" >&2 || return
  printf '%s\n' "$wanted" >"$stamp"
  printf '%s\n' "$out"
}
