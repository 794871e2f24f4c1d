/*
 * Starts a program as a child process, collects what it prints and reports how it ended.
 * `runVantrel` puts the wrapper words and the binary's path before the arguments and leaves the
 * rest to `runProgram`, which sets up the child's descriptors 0 to 2, spawns it, drains the pipes
 * and reaps it. That order matters: the parent has to close its own writing ends before it drains,
 * or the end of the output never comes, and has to drain before it waits, or a child blocked on a
 * full pipe never exits.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

// Owns both ends, with -1 for an end already closed, so closing twice does nothing and a throw on
// the way leaks neither. O_CLOEXEC keeps these descriptors out of the child, which gets only the
// copies that dup2 makes.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

// Reads both pipes to their ends, whichever has data first.
void drain(Pipe& first, std::string& firstText, Pipe* second, std::string* secondText) {
    char buffer[65536];
    while (first.read >= 0 || (second != nullptr && second->read >= 0)) {
        // poll skips a negative descriptor and leaves its revents at 0, so a finished pipe or an
        // absent second one needs no case of its own.
        pollfd fds[2] = {{first.read, POLLIN, 0}, {second ? second->read : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            Pipe& pipe = i == 0 ? first : *second;
            std::string& text = i == 0 ? firstText : *secondText;
            const ssize_t got = ::read(pipe.read, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                pipe.closeRead();
            }
        }
    }
}

}  // namespace

std::vector<std::string> wrapperWords() {
    std::vector<std::string> words;
    if (const char* wrapper = std::getenv("VANTREL_TEST_WRAPPER")) {
        std::istringstream in(wrapper);
        // Splits at whitespace and knows no quotes, so a wrapper argument cannot contain a space.
        for (std::string word; in >> word;)
            words.push_back(word);
    }
    return words;
}

std::string vantrelPath() {
    if (const char* path = std::getenv("VANTREL_BINARY")) {
        return path;
    }
    // The macro, fixed at compile time, serves only when the environment variable of that name is
    // unset; one set to an empty text still wins.
    return VANTREL_BINARY;
}

RunResult runProgram(const std::vector<std::string>& argv, RunOptions options) {
    Pipe out;
    Pipe err;
    Pipe null;  // a pipe whose reader is gone at once, for brokenStdout
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string& input = options.inputFile.empty() ? std::string("/dev/null") : options.inputFile;
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    if (options.closeStdout) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else if (options.brokenStdout) {
        posix_spawn_file_actions_adddup2(&actions, null.write, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    }
    // When merged, standard error shares the pipe of standard output, which is what keeps the two
    // in write order.
    posix_spawn_file_actions_adddup2(&actions, options.mergeStreams ? out.write : err.write, 2);
    // Closed before the child starts, so even its first write to standard output finds no reader.
    if (options.brokenStdout) {
        null.closeRead();
    }

    // `argv` must hold at least the program's name. The pointers lead into its strings, and the
    // list has to end with a null pointer.
    std::vector<char*> args;
    for (const auto& word : argv)
        args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    out.closeWrite();
    err.closeWrite();
    null.closeWrite();

    RunResult result;
    if (options.mergeStreams) {
        err.closeRead();
        drain(out, result.combined, nullptr, nullptr);
    } else {
        drain(out, result.out, &err, &result.err);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only one field is set: after an exit `signal` stays 0, after a death by signal `exitStatus`
    // stays -1.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

RunResult runVantrel(const std::vector<std::string>& args, RunOptions options) {
    // With a wrapper set, the process spawned and waited for is the wrapper, so the result holds
    // its exit status.
    std::vector<std::string> argv = wrapperWords();
    argv.push_back(vantrelPath());
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, options);
}

}  // namespace testing_support
