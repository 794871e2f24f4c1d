// Loaded into a run of vantrel-dump with LD_PRELOAD, to make its receive
// call (recvmmsg on the Linux backend, recvmsg on the portable one) go wrong
// as no loopback datagram can: VANTREL_RECVMMSG_FAULT is
// "errno:N", every recvmmsg failing with error N, or "size:N", the first
// datagram of the run reported as a datagram of N bytes that the kernel cut (a UDP datagram larger than any
// that fits on loopback). Without the variable, or with one this file does not read, the calls are the
// system's.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    long Errno = 0;
    long Size = 0;
};

Fault wantedFault() {
    const char* wanted = std::getenv("VANTREL_RECVMMSG_FAULT");
    Fault fault;
    if (wanted == nullptr) {
        return fault;
    }
    if (std::strncmp(wanted, "errno:", 6) == 0) {
        fault.Errno = std::strtol(wanted + 6, nullptr, 10);
    } else if (std::strncmp(wanted, "size:", 5) == 0) {
        fault.Size = std::strtol(wanted + 5, nullptr, 10);
    }
    return fault;
}

}  // namespace

extern "C" int recvmmsg(int fd, mmsghdr* headers, unsigned count, int flags, timespec* timeout) {
    const Fault fault = wantedFault();
    if (fault.Errno != 0) {
        errno = static_cast<int>(fault.Errno);
        return -1;
    }
    const auto got = ::syscall(SYS_recvmmsg, fd, headers, count, flags, timeout);
    // One run reads with one thread: a plain flag is enough.
    static bool cutOne = false;
    if (got > 0 && fault.Size > 0 && !cutOne) {
        cutOne = true;
        headers[0].msg_len = static_cast<unsigned>(fault.Size);
        headers[0].msg_hdr.msg_flags |= MSG_TRUNC;
    }
    return static_cast<int>(got);
}

// recvmsg reports no size past what it read; the cut datagram's size here is
// the count it returns, which the portable backend takes as what filled the
// slot.
extern "C" ssize_t recvmsg(int fd, msghdr* header, int flags) {
    const Fault fault = wantedFault();
    if (fault.Errno != 0) {
        errno = static_cast<int>(fault.Errno);
        return -1;
    }
    const auto got = ::syscall(SYS_recvmsg, fd, header, flags);
    static bool cutOne = false;
    if (got > 0 && fault.Size > 0 && !cutOne) {
        cutOne = true;
        header->msg_flags |= MSG_TRUNC;
        return fault.Size;
    }
    return got;
}
