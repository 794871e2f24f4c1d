// The manual page: it renders cleanly with man-db, and it documents every
// option that the help screen lists, each under its own entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

using testing_support::runProgram;
using testing_support::runVantrel;

// The page as the build filled it in, with the project's version.
const std::string manPagePath = VANTREL_MAN_PAGE;

// The page as a user sees it in an 80-column UTF-8 terminal.
testing_support::RunResult renderManPage() {
    return runProgram({"env", "LC_ALL=C.UTF-8", "MANWIDTH=80", "man", "--warnings", "-l", manPagePath});
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    return result;
}

// UTF-8 continuation bytes take no column of their own.
std::size_t columns(const std::string& line) {
    std::size_t count = 0;
    for (const unsigned char byte : line)
        count += (byte & 0xC0) != 0x80;
    return count;
}

// The names column of each option line of the help screen, without the
// repetition mark of a list option: "--host string", "--help, -h".
std::vector<std::string> helpScreenEntries() {
    const auto help = runVantrel({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    std::vector<std::string> entries;
    for (const auto& line : lines(help.out)) {
        if (line.rfind("   -", 0) != 0)
            continue;
        std::string names = line.substr(3, line.find("  ", 3) - 3);
        names = names.substr(0, names.find(" [ "));
        entries.push_back(names);
    }
    return entries;
}

TEST(ManPage, RendersWithoutWarnings) {
    const auto page = renderManPage();
    EXPECT_EQ(page.exitStatus, 0);
    EXPECT_EQ(page.err, "");
    EXPECT_NE(page.out.find("VANTREL(1)"), std::string::npos);
    for (const auto& line : lines(page.out))
        EXPECT_LE(columns(line), 80u) << line;
}

// The version is written once, in the project, and the build fills it in.
TEST(ManPage, ShowsTheProjectVersion) {
    const auto page = lines(renderManPage().out);
    ASSERT_FALSE(page.empty());
    EXPECT_NE(page.back().find("vantrel " VANTREL_VERSION), std::string::npos) << page.back();
}

TEST(ManPage, HasAnEntryForEveryOptionOfTheHelpScreen) {
    const auto entries = helpScreenEntries();
    ASSERT_EQ(entries.size(), 8u);
    const auto page = lines(renderManPage().out);
    for (const auto& entry : entries) {
        bool found = false;
        for (const auto& line : page) {
            const auto text = line.find_first_not_of(' ');
            found = found || (text != std::string::npos && line.compare(text, entry.size(), entry) == 0 &&
                              (line.size() == text + entry.size() || line[text + entry.size()] == ' '));
        }
        EXPECT_TRUE(found) << "no entry starting with \"" << entry << "\" in the manual page";
    }
}

}  // namespace
