# What of the tests does not run on the portable POSIX backend of osc-net
# (VANTREL_NET_BACKEND=portable, the preset `portable`), each with its
# reason: they check what only Linux's calls give. Every other test runs
# there, some adapted where the backend says "not known" (the drop count)
# or cannot tell (a cut datagram's real size), under VANTREL_NET_PORTABLE.
set(vantrel_cases_not_on_portable
    # The kernel's count of dropped datagrams (SO_RXQ_OVFL, SO_MEMINFO);
    # DropsAreKnownExactlyWhereTheSystemCountsThem holds the portable
    # backend to "not known".
    UdpReceiver.TheKernelsDropsAreCounted
    UdpReceiver.DropsAreCountedOnceOverSeveralOverflows
    # A receive buffer forced past rmem_max (SO_RCVBUFFORCE).
    UdpReceiver.TheReceiveBufferIsWhatWasAskedForAndTheKernelSaysSo
    # vantrel-dump holding a burst of 5,000 datagrams while stopped needs a
    # receive buffer past rmem_max, which only SO_RCVBUFFORCE gives, and
    # the count of drops to say none were lost.
    NoLoss.ABurstWhileStoppedIsPrintedWhole)

list(JOIN vantrel_cases_not_on_portable ":" vantrel_portable_filter)
set(VANTREL_PORTABLE_TEST_FILTER TEST_FILTER "-${vantrel_portable_filter}")
