// The shell completions of vantrel-dump: for a table of partial command
// lines, what bash (with bash-completion), fish and zsh each offer with the
// cursor at the end of the line. A shell that is not installed is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dump/helpers.h"

namespace {

using testing_support::runProgram;

const std::string completionsDir = VANTREL_SOURCE_DIR "/completions";
const std::string harnessDir = VANTREL_SOURCE_DIR "/tests/e2e/completion";

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string sortedWords(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::string joined;
    for (const auto& word : words)
        joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// The candidates, sorted and joined by spaces.
std::string candidates(const testing_support::RunResult& run) {
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> words;
    for (auto line : dump_tests::linesOf(run.out)) {
        line = line.substr(0, line.find('\t'));  // fish: the candidate, then its description
        if (!line.empty())
            words.push_back(line);
    }
    return sortedWords(words);
}

std::string bashCandidates(const std::string& line) {
    return candidates(runProgram(
        {"bash", "--norc", harnessDir + "/bash_complete.sh", completionsDir + "/vantrel-dump.bash", line}));
}

std::string fishCandidates(const std::string& line) {
    return candidates(
        runProgram({"fish", "--no-config", "--command", "source $argv[1]; complete --do-complete $argv[2]",
                    "--", completionsDir + "/vantrel-dump.fish", line}));
}

std::string zshCandidates(const std::string& line) {
    return candidates(
        runProgram({"timeout", "20", "zsh", "-f", harnessDir + "/zsh_complete.zsh", completionsDir, line}));
}

// Every option name that the help screen lists: the completions offer
// exactly these.
std::string helpScreenOptionNames() {
    const auto help = runProgram({testing_support::dumpPath(), "--help"});
    std::vector<std::string> names;
    for (const auto& line : dump_tests::linesOf(help.out)) {
        if (line.rfind("   -", 0) != 0)
            continue;
        std::istringstream column(line.substr(3, line.find("  ", 3) - 3));
        for (std::string name; std::getline(column, name, ',');) {
            name = name.substr(name.find('-'));
            names.push_back(name.substr(0, name.find(' ')));
        }
    }
    return sortedWords(names);
}

struct Case {
    std::string line;
    std::string bash;
    std::optional<std::string> fish = std::nullopt;
    std::optional<std::string> zsh = std::nullopt;
};

const std::vector<Case>& cases() {
    static const std::string allOptions = helpScreenOptionNames();
    static const std::vector<Case> table = {
        {"vantrel-dump -", allOptions},
        {"vantrel-dump --s", "--sender --size-prefix --slip --strict"},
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
    ASSERT_NE(cases().front().bash.find("--buffer"), std::string::npos) << cases().front().bash;
    for (const auto& row : cases()) {
        const std::string want = ownAnswer != nullptr ? (row.*ownAnswer).value_or(row.bash) : row.bash;
        EXPECT_EQ(complete(row.line), want) << shell << " completing \"" << row.line << "\"";
    }
}

TEST(DumpCompletion, BashOffersTheOptionsAndTheirValues) {
    if (!onPath("bash") || ::access("/usr/share/bash-completion/bash_completion", R_OK) != 0)
        GTEST_SKIP() << "bash with bash-completion is not installed";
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
    const auto syntax = runProgram({"zsh", "-n", completionsDir + "/_vantrel-dump"});
    EXPECT_EQ(syntax.exitStatus, 0) << syntax.err;
    expectEveryCase("zsh", zshCandidates, &Case::zsh);
}

}  // namespace
