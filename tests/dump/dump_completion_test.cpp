// The shell completions of vantrel-dump: for a table of partial command
// lines, what bash (with bash-completion), fish and zsh each offer with the
// cursor at the end of the line. A shell that is not installed is skipped.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dump/helpers.h"
#include "support/completion.h"

namespace {

using testing_support::runProgram;
using testing_support::completion::Case;
using testing_support::completion::onPath;
using testing_support::completion::zshCandidates;
namespace completion = testing_support::completion;

// Puts one table of partial command lines to each shell and compares the candidates it offers with
// the expected ones. The row for a lone dash takes its expectation from the program's own help
// screen, so an option added there is expected of every shell at once. Each test skips when its
// shell is absent, then passes expectEveryCase the function that completes a line in that shell.
std::string bashCandidates(const std::string& line) {
    return completion::bashCandidates("vantrel-dump", line);
}

std::string fishCandidates(const std::string& line) {
    return completion::fishCandidates("vantrel-dump", line);
}

std::string helpScreenOptionNames() {
    return completion::helpScreenOptionNames(runProgram({testing_support::dumpPath(), "--help"}).out);
}

const std::vector<Case>& cases() {
    // Initialised before the table, whose first row is built from it; both are built once, on the
    // first call.
    static const std::string allOptions = helpScreenOptionNames();
    static const std::vector<Case> table = {
        {"vantrel-dump -", allOptions},
        {"vantrel-dump --s", "--sender --size-prefix --slip --strict"},
        {"vantrel-dump --h", "--help --hex --host"},
        {"vantrel-dump --port 0 --protocol ", "tcp udp"},
        {"vantrel-dump --protocol=", "tcp udp", "--protocol=tcp --protocol=udp"},
        {"vantrel-dump --host ", "127.0.0.1 ::1"},
        {"vantrel-dump --interface l", "lo"},
        // A value is the next word whatever it looks like.
        {"vantrel-dump --filter --j", ""},
        {"vantrel-dump --filter /a --j", "--json"},
        {"vantrel-dump --count ", ""},
    };
    return table;
}

void expectEveryCase(const char* shell, std::string (*complete)(const std::string&),
                     std::optional<std::string> Case::*ownAnswer) {
    // A help screen that gave no options would leave the first row expecting nothing, so a known
    // option must be in it before a shell is compared.
    ASSERT_NE(cases().front().bash.find("--buffer"), std::string::npos) << cases().front().bash;
    completion::expectEveryCase(cases(), shell, complete, ownAnswer);
}

TEST(DumpCompletion, BashOffersTheOptionsAndTheirValues) {
    if (!completion::bashCompletionInstalled())
        GTEST_SKIP() << "bash with bash-completion is not installed";
    // The null member pointer names no separate answer for bash, where fish and zsh each name a
    // member of Case.
    expectEveryCase("bash", bashCandidates, nullptr);
    EXPECT_EQ(bashCandidates("vantrel-dump -protocol t"), "tcp");
}

TEST(DumpCompletion, FishOffersTheSame) {
    if (!onPath("fish"))
        GTEST_SKIP() << "fish is not installed";
    expectEveryCase("fish", fishCandidates, &Case::fish);
}

TEST(DumpCompletion, ZshLoadsAndOffersTheSame) {
    if (!onPath("zsh"))
        GTEST_SKIP() << "zsh is not installed";
    completion::expectZshParses("_vantrel-dump");
    expectEveryCase("zsh", zshCandidates, &Case::zsh);
}

}  // namespace
