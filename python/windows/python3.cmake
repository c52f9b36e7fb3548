# An extension module for Windows x86-64, cross-built with mingw-w64 against
# the stable ABI of CPython 3.11: the 3.11 headers with this folder's
# pyconfig.h, Py_LIMITED_API 3.11, and an import library of python3.dll made
# with dlltool from python3.def (the 3.11 stable ABI only, so a newer symbol
# fails the link). The module is one file, NAME.pyd, linked -shared -static:
# it needs python3.dll and Windows' own DLLs only.
#
#   include(python/windows/python3.cmake)
#   qlm_windows_python_module(<target> <module name> <sources>...)
#
# QLM_WINDOWS_PYTHON_HEADERS is a folder of CPython 3.11's headers (Python.h;
# Debian's libpython3.11-dev installs them in /usr/include/python3.11); its own
# pyconfig.h, made for another platform, is left out.

set(QLM_WINDOWS_PYTHON_HEADERS "/usr/include/python3.11" CACHE PATH "CPython 3.11's headers (the folder of Python.h)")
set(QLM_WINDOWS_PYTHON_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(qlm_windows_python_support)
  if(TARGET qlm_python3_windows)
    return()
  endif()
  if(NOT EXISTS "${QLM_WINDOWS_PYTHON_HEADERS}/Python.h")
    message(FATAL_ERROR "QLM_WINDOWS_PYTHON_HEADERS (${QLM_WINDOWS_PYTHON_HEADERS}) has no Python.h")
  endif()
  file(STRINGS "${QLM_WINDOWS_PYTHON_HEADERS}/patchlevel.h" version_line REGEX "^#define PY_VERSION[ \t]+\"")
  if(NOT version_line MATCHES "\"3\\.11\\.")
    message(FATAL_ERROR "QLM_WINDOWS_PYTHON_HEADERS must hold CPython 3.11's headers, not: ${version_line}")
  endif()
  # Python.h includes "pyconfig.h" from its own folder first, so the headers
  # are copied without theirs and with ours.
  set(include "${CMAKE_BINARY_DIR}/windows-python/include")
  file(REMOVE_RECURSE "${include}")
  file(COPY "${QLM_WINDOWS_PYTHON_HEADERS}/" DESTINATION "${include}" PATTERN "pyconfig.h" EXCLUDE)
  file(COPY "${QLM_WINDOWS_PYTHON_DIR}/pyconfig.h" DESTINATION "${include}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QLM_WINDOWS_PYTHON_DIR}/pyconfig.h")

  find_program(QLM_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  set(def "${QLM_WINDOWS_PYTHON_DIR}/python3.def")
  set(implib "${CMAKE_BINARY_DIR}/windows-python/libpython3.a")
  add_custom_command(
    OUTPUT "${implib}"
    COMMAND "${QLM_DLLTOOL}" --input-def "${def}" --dllname python3.dll --output-lib "${implib}"
    DEPENDS "${def}"
    COMMENT "Import library of python3.dll (CPython 3.11 stable ABI)")
  add_custom_target(qlm_python3_implib DEPENDS "${implib}")

  add_library(qlm_python3_windows INTERFACE)
  target_include_directories(qlm_python3_windows SYSTEM INTERFACE "${include}")
  target_compile_definitions(qlm_python3_windows INTERFACE Py_LIMITED_API=0x030B0000)
  target_link_libraries(qlm_python3_windows INTERFACE "${implib}")
  add_dependencies(qlm_python3_windows qlm_python3_implib)
endfunction()

function(qlm_windows_python_module target name)
  qlm_windows_python_support()
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE qlm_python3_windows)
  # -shared -static: libstdc++, libgcc and winpthread go into the module.
  target_link_options(${target} PRIVATE -static)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".pyd" OUTPUT_NAME "${name}")
endfunction()
