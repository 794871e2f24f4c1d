// The shell completions: for a table of partial command lines, what bash
// (with bash-completion), fish and zsh each offer with the cursor at the end
// of the line. A shell that is not installed is skipped.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/completion.h"
#include "support/process.h"

namespace {

using testing_support::completion::Case;
using testing_support::completion::onPath;
using testing_support::completion::zshCandidates;
namespace completion = testing_support::completion;

std::string bashCandidates(const std::string& line) {
    return completion::bashCandidates("vantrel", line);
}

std::string fishCandidates(const std::string& line) {
    return completion::fishCandidates("vantrel", line);
}

std::string helpScreenOptionNames() {
    return completion::helpScreenOptionNames(testing_support::runVantrel({"--help"}).out);
}

const std::string allLetters = "F N T b d f h i s";
const std::string helpTopics = "h help";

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
    completion::expectEveryCase(cases(), shell, complete, ownAnswer);
}

TEST(Completion, BashOffersTheOptionsValuesLettersAndTopics) {
    if (!completion::bashCompletionInstalled())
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
    completion::expectZshParses("_vantrel");
    expectEveryCase("zsh", zshCandidates, &Case::zsh);
    EXPECT_EQ(zshCandidates("vantrel -protocol t"), "tcp");
}

}  // namespace
