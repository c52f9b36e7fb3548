# The GoogleTests that run on Linux and macOS only for now, each with its reason,
# as "name|reason" (no semicolon in a reason: it would split the entry). The
# Windows build (run under Wine) does not compile a file of DORV_LINUX_ONLY_FILES
# and filters out each test of DORV_LINUX_ONLY_TESTS; CTest lists every suite and
# test left out as a disabled test, so none is skipped silently. The suites that
# talk to the stand-in services are left out without being named here
# (scripts/standin_suites.py finds them): the test binary starts the stand-ins
# as a POSIX child process.
set(DORV_LINUX_ONLY_FILES
  "select_test.cpp|drives the selection prompt in a pseudo-terminal (posix_openpt)"
  "term_prompts_test.cpp|drives the prompts in a pseudo-terminal (posix_openpt)"
  "term_size_test.cpp|reads the size of a pseudo-terminal (posix_openpt)"
  "http_transport_test.cpp|every test talks to the stand-ins (and it measures itself with getrusage)"
  "http_cache_test.cpp|its cache suite talks to the stand-ins, and it forks, reads the password database and makes FIFOs"
  "machine_payload_test.cpp|every payload test talks to the stand-ins (the IP lookups)"
)

set(DORV_LINUX_ONLY_TESTS
)
