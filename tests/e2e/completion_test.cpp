// The shell completions: for a table of partial command lines, what bash
// (with bash-completion), fish and zsh each offer with the cursor at the end
// of the line. A shell that is not installed is skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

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

// The candidates, sorted and joined by spaces, so that a table row reads as
// a shell shows them.
std::string candidates(const testing_support::RunResult& run) {
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> words;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find('\t'));  // fish: the candidate, then its description
        if (!line.empty() && std::find(words.begin(), words.end(), line) == words.end())
            words.push_back(line);
    }
    std::sort(words.begin(), words.end());
    std::string joined;
    for (const auto& word : words)
        joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

std::string bashCandidates(const std::string& line) {
    return candidates(runProgram(
        {"bash", "--norc", harnessDir + "/bash_complete.sh", completionsDir + "/vantrel.bash", line}));
}

std::string fishCandidates(const std::string& line) {
    return candidates(
        runProgram({"fish", "--no-config", "--command", "source $argv[1]; complete --do-complete $argv[2]",
                    "--", completionsDir + "/vantrel.fish", line}));
}

std::string zshCandidates(const std::string& line) {
    return candidates(
        runProgram({"timeout", "20", "zsh", "-f", harnessDir + "/zsh_complete.zsh", completionsDir, line}));
}

// Every option name that the help screen lists ("--host", "--help", "-h"),
// sorted and joined by spaces: the completions must offer exactly these.
std::string helpScreenOptionNames() {
    const auto help = testing_support::runVantrel({"--help"});
    std::vector<std::string> names;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("   -", 0) != 0)
            continue;
        std::istringstream column(line.substr(3, line.find("  ", 3) - 3));
        for (std::string name; std::getline(column, name, ',');) {
            name = name.substr(name.find('-'));
            names.push_back(name.substr(0, name.find(' ')));
        }
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

const std::string allLetters = "F N T b d f h i s";
const std::string helpTopics = "h help";

// A line and what each shell offers for it; fish and zsh offer what bash
// does unless their own conventions say otherwise.
struct Case {
    std::string line;
    std::string bash;
    std::optional<std::string> fish = std::nullopt;
    std::optional<std::string> zsh = std::nullopt;
};

// zsh keeps what stands before the last comma (or "=") apart and offers the
// letter alone; fish shows an attached value with its option.
const std::vector<Case>& cases() {
    // Built on first use, when the binary under test can run.
    static const std::string allOptions = helpScreenOptionNames();
    static const std::vector<Case> table = {
        {"vantrel -", allOptions},
        {"vantrel --p", "--port --protocol"},
        {"vantrel --slip --h", "--help --host"},
        {"vantrel --protocol ", "tcp udp"},
        {"vantrel --port 9000 --protocol u", "udp"},
        {"vantrel --protocol=", "tcp udp", "--protocol=tcp --protocol=udp"},
        {"vantrel --type ", allLetters},
        {"vantrel --type s,i,", "s,i,F s,i,N s,i,T s,i,b s,i,d s,i,f s,i,h s,i,i s,i,s", std::nullopt,
         allLetters},
        {"vantrel --arg 1,2 --type=i,", "i,F i,N i,T i,b i,d i,f i,h i,i i,s",
         "--type=i,F --type=i,N --type=i,T --type=i,b --type=i,d --type=i,f --type=i,h --type=i,i --type=i,s",
         allLetters},
        // A value is the next word whatever it looks like: here "--type" is an
        // argument text, and the word after it is free.
        {"vantrel --arg --type ", "help"},
        {"vantrel --address /a --port ", ""},
        {"vantrel he", "help"},
        {"vantrel --arg help ", "help"},
        {"vantrel help ", helpTopics},
        {"vantrel h ", helpTopics},
        {"vantrel --host 127.0.0.1 help h", helpTopics},
        // After the topic, after a later help word and after "--" no option is
        // read any more.
        {"vantrel help h ", ""},
        {"vantrel x help -", ""},
        {"vantrel -- -", ""},
    };
    return table;
}

void expectEveryCase(const char* shell, std::string (*complete)(const std::string&),
                     std::optional<std::string> Case::*ownAnswer) {
    for (const auto& row : cases()) {
        const std::string want = ownAnswer != nullptr ? (row.*ownAnswer).value_or(row.bash) : row.bash;
        EXPECT_EQ(complete(row.line), want) << shell << " completing \"" << row.line << "\"";
    }
}

TEST(Completion, BashOffersTheOptionsValuesLettersAndTopics) {
    if (!onPath("bash") || ::access("/usr/share/bash-completion/bash_completion", R_OK) != 0)
        GTEST_SKIP() << "bash with bash-completion is not installed";
    expectEveryCase("bash", bashCandidates, nullptr);
    // Single-dash option names take their values as the double-dash ones do.
    EXPECT_EQ(bashCandidates("vantrel -protocol t"), "tcp");
    EXPECT_EQ(bashCandidates("vantrel -type=s,"), "s,F s,N s,T s,b s,d s,f s,h s,i s,s");
}

TEST(Completion, FishOffersTheSame) {
    if (!onPath("fish"))
        GTEST_SKIP() << "fish is not installed";
    expectEveryCase("fish", fishCandidates, &Case::fish);
}

TEST(Completion, ZshLoadsAndOffersTheSame) {
    if (!onPath("zsh"))
        GTEST_SKIP() << "zsh is not installed";
    const auto syntax = runProgram({"zsh", "-n", completionsDir + "/_vantrel"});
    EXPECT_EQ(syntax.exitStatus, 0) << syntax.err;
    expectEveryCase("zsh", zshCandidates, &Case::zsh);
    EXPECT_EQ(zshCandidates("vantrel -protocol t"), "tcp");
}

}  // namespace
