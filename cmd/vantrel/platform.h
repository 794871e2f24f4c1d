// What the command meets of its system before it runs: the standard streams
// and the command line. One unit a system, the only code of the command that
// differs between them: platform_posix.cpp, platform_windows.cpp.
// Thread safety: the command has one thread; both are met once, from main().
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Makes the standard streams safe to write to, whatever the caller left
// them as, and keeps every write from ending the program by a signal.
void prepareStandardStreams();

// The words after the program's name, in UTF-8 (the bytes that a text
// argument sends), as the system gives them to the process.
class CommandLine {
  public:
    CommandLine(int argc, char** argv);

    const std::vector<std::string_view>& words() const noexcept { return words_; }

  private:
    std::vector<std::string> converted_;  // the words, where the system gives them otherwise
    std::vector<std::string_view> words_;
};

}  // namespace vantrel
