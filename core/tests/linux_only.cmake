# The GoogleTests that run on Linux and macOS only for now, each with its reason,
# as "name|reason" (no semicolon in a reason: it would split the entry). The
# Windows build (run under Wine) does not compile a file of DORV_LINUX_ONLY_FILES
# and leaves out each test of DORV_LINUX_ONLY_TESTS; CTest lists every suite and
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

# Single tests the Windows build does not compile: they check what Windows has
# no counterpart of under Wine, or the POSIX branch of code whose Windows branch
# has tests of its own (named in the reason).
set(DORV_LINUX_ONLY_TESTS
  "Store.entries_that_cannot_be_examined_are_skipped_and_the_scan_goes_on|makes symbolic links, which Wine does not create"
  "SeatLock.a_process_that_was_killed_holds_nothing|forks a process to kill it while it holds the lock"
  "MachineIdFromFiles.a_candidate_that_is_no_regular_file_gets_the_advice_of_a_missing_one|makes a FIFO, which Windows has not"
  "Roots.xdg_variables_count_only_when_absolute|the XDG variables are POSIX (Windows: Roots.local_app_data_counts_only_when_absolute)"
  "Store.no_home_means_no_roots|the home directory is POSIX (Windows: Roots.local_app_data_counts_only_when_absolute)"
  "MachineIdFromCommand.cleans_the_printed_uuid|the ID command is macOS's ioreg (Windows: MachineIdFromRegistry.cleans_the_value_it_reads)"
  "MachineIdFromCommand.failure_texts|the ID command is macOS's ioreg (Windows: MachineIdFromRegistry.failures_name_the_value)"
  "MachineId.reads_this_machines_systemd_id|systemd's machine-id is Linux's (Windows: MachineId.reads_this_machines_guid)"
)
