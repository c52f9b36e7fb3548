/* Configuration of CPython's headers for an extension module built with
 * mingw-w64 GCC for Windows x86-64 against the stable ABI (Py_LIMITED_API).
 *
 * CPython's Windows builds are made with MSVC and install no pyconfig.h of
 * their own kind for GCC; this one states the facts of a 64-bit Windows
 * CPython that the 3.11 headers read: the interpreter lives in a DLL (so its
 * functions and data are dllimport'ed from python3.dll), the LLP64 type sizes,
 * and the Windows feature macros. It is used with the 3.11 headers only and
 * is not meant for building CPython itself. */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64) || !defined(__GNUC__)
#error "this pyconfig.h is for GCC (mingw-w64) targeting 64-bit Windows"
#endif

#include <io.h>
#include <stdio.h>

/* The platform. */
#define MS_WIN32
#define MS_WIN64
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD
#define PLATFORM "win32"
#define COMPILER "[gcc]"
#define PYD_PLATFORM_TAG "win_amd64"

/* The interpreter is a DLL: the headers declare its symbols dllimport. */
#define Py_ENABLE_SHARED 1
#define MS_COREDLL
#define HAVE_DECLSPEC_DLL

/* LLP64: long stays 32 bits on 64-bit Windows. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define ALIGNOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define ALIGNOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
#define SIZEOF_PID_T SIZEOF_INT
#define LONG_BIT 32
#define WORD_BIT 32
#define HAVE_LARGEFILE_SUPPORT

#define PY_LONG_LONG long long
#define PY_LLONG_MIN LLONG_MIN
#define PY_LLONG_MAX LLONG_MAX
#define PY_ULLONG_MAX ULLONG_MAX
#define PY_UINT32_T uint32_t
#define PY_UINT64_T uint64_t
#define PY_INT32_T int32_t
#define PY_INT64_T int64_t
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

/* What the C runtime offers, as far as the headers ask. */
#define STDC_HEADERS 1
#define HAVE_STDDEF_H 1
#define HAVE_STDARG_PROTOTYPES
#define HAVE_ERRNO_H 1
#define HAVE_FCNTL_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_WCHAR_H 1
#define HAVE_IO_H
#define HAVE_DYNAMIC_LOADING
#define WITH_DOC_STRINGS 1
#define WITH_PYMALLOC 1

#endif /* !Py_CONFIG_H */
