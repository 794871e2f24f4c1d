/*
 * Runs vantrel-dump as a child process with its output on pipes and collects what it prints. The
 * constructor spawns it and reads standard error until the port is known; after that nextLine
 * takes single lines and finish gathers the rest and the exit status. All of them read through
 * readSome, which appends to out_ or err_, so bytes read early stay there for a later call. finish
 * reaps the child and sets finished_, which tells the destructor to leave the process id alone.
 */
#include "support/dump.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string dumpPath() {
    // The environment variable wins over the path compiled in as the macro of the same name.
    if (const char* path = std::getenv("VANTREL_DUMP_BINARY")) {
        return path;
    }
    return VANTREL_DUMP_BINARY;
}

DumpRun::DumpRun(const std::vector<std::string>& args, DumpStart start) {
    int out[2];
    int err[2];
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold
    // back end of file. The dup2 actions below give the child copies without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int gone[2] = {-1, -1};
    if (start.readerGone) {
        // With the read end closed before the spawn, the child's first write to standard output
        // already finds a broken pipe. out[1] is then not handed over, so out_ stays empty.
        if (::pipe2(gone, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        ::close(gone[0]);
        posix_spawn_file_actions_adddup2(&actions, gone[1], 1);
    } else if (start.outputFile.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, start.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv = start.program;
    if (argv.empty()) {
        argv = wrapperWords();
        argv.push_back(dumpPath());
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer to the strings in argv, which must not change until the spawn is done.
    std::vector<char*> words;
    for (auto& word : argv)
        words.push_back(word.data());
    words.push_back(nullptr);
    // Looks words[0] up in PATH if it has no slash, and returns an error number instead of setting
    // errno.
    const int spawned = ::posix_spawnp(&pid_, words[0], &actions, nullptr, words.data(), environ);
    // The parent's write ends are closed next; while it held them, reading would never reach end
    // of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (gone[1] >= 0) {
        ::close(gone[1]);
    }
    outFd_ = out[0];
    errFd_ = err[0];
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // The first line of standard error names the port; a wrapper such as
    // valgrind takes long to start.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The closing line feed makes the match wait for the whole number: with ":90" read so far and
    // "00\n" still to come, nothing matches yet.
    static const std::regex listening("^vantrel-dump: listening on (udp|tcp) .*:([0-9]+)\n");
    std::smatch found;
    while (!std::regex_search(err_, found, listening)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !readSome(errFd_, err_, left)) {
            ADD_FAILURE() << "vantrel-dump did not name its port; standard error:\n" << err_;
            return;
        }
    }
    // `found` points into err_, which must not change between the match and this line.
    port_ = std::stoi(found[2]);
}

DumpRun::~DumpRun() {
    // After finish the process is reaped and its id may belong to another one, so it must not be
    // signalled again.
    if (!finished_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outFd_, errFd_})
        if (fd >= 0)
            ::close(fd);
}

// False means timeout, end of file or error. Only the last two close `fd` and set it to -1, which
// is how nextLine tells a slow process from a finished stream.
bool DumpRun::readSome(int& fd, std::string& into, std::chrono::milliseconds timeout) {
    if (fd < 0)
        return false;
    pollfd ready{fd, POLLIN, 0};
    const int got = ::poll(&ready, 1, static_cast<int>(timeout.count()));
    if (got <= 0)
        return false;
    char buffer[65536];
    const ssize_t read = ::read(fd, buffer, sizeof buffer);
    if (read <= 0) {
        ::close(fd);
        fd = -1;
        return false;
    }
    into.append(buffer, static_cast<std::size_t>(read));
    return true;
}

std::optional<std::string> DumpRun::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The buffer is searched before the clock is checked, so a line already read is returned
        // even with a timeout of zero.
        if (const auto end = out_.find('\n'); end != std::string::npos) {
            std::string line = out_.substr(0, end);
            out_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A failed read with outFd_ still open goes round again, and the deadline check then
        // decides.
        if (left.count() <= 0 || (!readSome(outFd_, out_, left) && outFd_ < 0))
            return std::nullopt;
    }
}

void DumpRun::signal(int signal) {
    ::kill(pid_, signal);
}

RunResult DumpRun::finish(std::chrono::milliseconds guard) {
    const auto deadline = Clock::now() + guard;
    RunResult result;
    int status = 0;
    bool ended = false;
    while (!ended) {
        // Both pipes are read while the process runs, so that it never
        // blocks on a full pipe.
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        ::poll(fds, 2, 50);
        // Any event counts, not just POLLIN: a bare hang-up must also lead to a read, which sees
        // end of file and sets the descriptor to -1. poll skips negative descriptors.
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0 && fds[i].revents != 0)
                readSome(i == 0 ? outFd_ : errFd_, i == 0 ? out_ : err_, std::chrono::milliseconds(0));
        // Not blocking here keeps the pipes drained; the 50 ms limit on poll bounds how late the
        // exit of a silent process is noticed.
        const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
        ended = waited == pid_;
        if (!ended && Clock::now() > deadline) {
            ADD_FAILURE() << "vantrel-dump did not end; killed";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            ended = true;
        }
    }
    finished_ = true;
    // Output written just before the exit may still be in the pipes. The one-second limit ends the
    // wait if a process left behind by a shell or wrapper still holds a write end.
    while (readSome(outFd_, out_, std::chrono::milliseconds(1000))) {
    }
    while (readSome(errFd_, err_, std::chrono::milliseconds(1000))) {
    }
    result.out = out_;
    result.err = err_;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

}  // namespace testing_support
