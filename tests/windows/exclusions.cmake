# What of the tests does not run in the Windows build, each with its reason,
# and how its tests are found: every test program runs under wine, so each
# lists its tests when ctest starts (PRE_TEST), not while it is built.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Test cases of tests/library (a gtest filter).
set(vantrel_library_cases_not_on_windows
    # Its reference is the C library's printf, and the Windows one writes a
    # negative NaN without its sign; the form prints "-nan", as glibc and
    # liblo's oscdump do.
    OscdumpForm.PrintsFloatsAsPrintfDoes)

# Test programs of tests/net; every other one builds and runs on Windows.
set(vantrel_net_tests_not_on_windows
    endpoints_test             # glibc's strerror and gai_strerror texts, <netdb.h>
    examples_test              # starts the examples as processes
    multicast_test             # a network namespace of its own (unshare)
    peers_test                 # liblo's tools as processes
    tcp_listener_example_test  # starts a process (posix_spawn), liblo's oscsend
    tcp_listener_faults_test   # replaces accept4 and accept by symbol, which a static Winsock call never reaches
    tcp_listener_test          # starts processes; setrlimit and /proc for descriptors running out
    write_all_test)            # POSIX pipes, signals and socket pairs

# Test cases of the network library's tests that run: what only Linux's
# calls give, as on the portable POSIX backend (tests/portable_exclusions.cmake).
set(vantrel_net_cases_not_on_windows
    # The kernel's count of dropped datagrams; Winsock counts none, and
    # DropsAreKnownExactlyWhereTheSystemCountsThem holds it to "not known".
    UdpReceiver.TheKernelsDropsAreCounted
    UdpReceiver.DropsAreCountedOnceOverSeveralOverflows
    # Linux's doubled receive buffer and its rmem_max.
    UdpReceiver.TheReceiveBufferIsWhatWasAskedForAndTheKernelSaysSo)

list(JOIN vantrel_net_cases_not_on_windows ":" vantrel_net_filter)
set(VANTREL_NET_TEST_FILTER TEST_FILTER "-${vantrel_net_filter}")

list(JOIN vantrel_library_cases_not_on_windows ":" vantrel_library_filter)
set(VANTREL_LIBRARY_TEST_FILTER TEST_FILTER "-${vantrel_library_filter}")
