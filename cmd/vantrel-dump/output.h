// Standard output, buffered by the command and written once per batch of
// packets, so that nothing waits behind an empty socket in a pipe or a file.
#pragma once

#include <string>

namespace vantrel::dump {

enum class WriteOutcome {
    written,
    readerGone,  // EPIPE: the reader of a pipe or socket closed it
    failed,      // any other error (ENOSPC, EIO ...): errorNumber() says which
};

// Thread safety: one object, one thread.
class StandardOutput {
  public:
    explicit StandardOutput(int fd);

    // The pending text; the caller appends to it.
    std::string& pending() noexcept { return pending_; }

    // Writes all that is pending, blocking while the reader does not read
    // (the socket's receive buffer holds what arrives meanwhile). A signal
    // interrupts the write; it goes on unless `abandon` says to give up, when
    // what is still pending is dropped.
    WriteOutcome flush(const volatile bool* abandon = nullptr);

    [[nodiscard]] int errorNumber() const noexcept { return error_; }

  private:
    int fd_;
    std::string pending_;
    int error_ = 0;
};

}  // namespace vantrel::dump
