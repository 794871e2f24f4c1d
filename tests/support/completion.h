// Asking bash (with bash-completion), fish and zsh what they offer for a
// partial command line with the cursor at its end, through the completion
// scripts of completions/, and checking a table of such lines. For tests
// that define VANTREL_SOURCE_DIR.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace testing_support::completion {

inline const std::string completionsDir = VANTREL_SOURCE_DIR "/completions";
inline const std::string harnessDir = VANTREL_SOURCE_DIR "/tests/e2e/completion";

inline bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Whether bash and bash-completion, which the bash script needs, are here.
inline bool bashCompletionInstalled() {
    return onPath("bash") && ::access("/usr/share/bash-completion/bash_completion", R_OK) == 0;
}

// The words sorted, each once, joined by spaces, so that a table row reads
// as a shell shows them.
inline std::string sortedWords(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::string joined;
    for (const auto& word : words)
        joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// The candidates a shell printed, one a line, as sortedWords gives them.
inline std::string candidates(const RunResult& run) {
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> words;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find('\t'));  // fish: the candidate, then its description
        if (!line.empty())
            words.push_back(line);
    }
    return sortedWords(words);
}

// Every option name that a help screen lists ("--host", "--help", "-h"),
// sorted and joined by spaces (a name listed twice shows twice): the
// completions must offer exactly these.
inline std::string helpScreenOptionNames(const std::string& help) {
    std::vector<std::string> names;
    std::istringstream lines(help);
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

// What each shell offers for `line` with the completions of `command`.
inline std::string bashCandidates(const std::string& command, const std::string& line) {
    return candidates(runProgram({"bash", "--norc", harnessDir + "/bash_complete.sh",
                                  completionsDir + "/" + command + ".bash", line}));
}

inline std::string fishCandidates(const std::string& command, const std::string& line) {
    return candidates(
        runProgram({"fish", "--no-config", "--command", "source $argv[1]; complete --do-complete $argv[2]",
                    "--", completionsDir + "/" + command + ".fish", line}));
}

inline std::string zshCandidates(const std::string& line) {
    return candidates(
        runProgram({"timeout", "20", "zsh", "-f", harnessDir + "/zsh_complete.zsh", completionsDir, line}));
}

// zsh reads the completion function `file` (a name in completions/) with
// no syntax error.
inline void expectZshParses(const std::string& file) {
    const auto syntax = runProgram({"zsh", "-n", completionsDir + "/" + file});
    EXPECT_EQ(syntax.exitStatus, 0) << syntax.err;
}

// A line and what each shell offers for it; fish and zsh offer what bash
// does unless their own conventions say otherwise.
struct Case {
    std::string line;
    std::string bash;
    std::optional<std::string> fish = std::nullopt;
    std::optional<std::string> zsh = std::nullopt;
};

// Checks every row of `table` against `complete`, the shell named `shell`;
// `ownAnswer` picks the row's answer for that shell (none: bash's).
inline void expectEveryCase(const std::vector<Case>& table, const char* shell,
                            std::string (*complete)(const std::string&),
                            std::optional<std::string> Case::*ownAnswer) {
    for (const auto& row : table) {
        const std::string want = ownAnswer != nullptr ? (row.*ownAnswer).value_or(row.bash) : row.bash;
        EXPECT_EQ(complete(row.line), want) << shell << " completing \"" << row.line << "\"";
    }
}

}  // namespace testing_support::completion
