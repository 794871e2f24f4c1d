// The manual page of vantrel-dump: it renders cleanly with man-db, carries
// the project's version, documents every option of the help screen under an
// entry of its own and every exit status, and holds the JSON table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dump/helpers.h"

namespace {

using testing_support::runProgram;

// Renders the manual page with man at a width of 80 and checks the text, taking the list of
// options and exit statuses from the help screen of the program itself. The locale is fixed to
// UTF-8, which the counting of columns depends on.
testing_support::RunResult renderManPage() {
    return runProgram(
        {"env", "LC_ALL=C.UTF-8", "MANWIDTH=80", "man", "--warnings", "-l", VANTREL_DUMP_MAN_PAGE});
}

// Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte character such as C3 A9 counts as one
// column.
std::size_t columns(const std::string& line) {
    std::size_t count = 0;
    for (const unsigned char byte : line)
        count += (byte & 0xC0) != 0x80;
    return count;
}

// The entry must begin the line's text and be followed by a space or the line's end, so "--host"
// is not found in "--hostname".
bool hasEntry(const std::vector<std::string>& page, const std::string& entry) {
    for (const auto& line : page) {
        const auto text = line.find_first_not_of(' ');
        if (text != std::string::npos && line.compare(text, entry.size(), entry) == 0 &&
            (line.size() == text + entry.size() || line[text + entry.size()] == ' '))
            return true;
    }
    return false;
}

TEST(DumpManPage, RendersWithoutWarningsInEightyColumnsWithTheVersion) {
    const auto page = renderManPage();
    EXPECT_EQ(page.exitStatus, 0);
    EXPECT_EQ(page.err, "");
    const auto lines = dump_tests::linesOf(page.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("VANTREL-DUMP(1)"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("vantrel " VANTREL_VERSION), std::string::npos) << lines.back();
    for (const auto& line : lines)
        EXPECT_LE(columns(line), 80U) << line;
}

TEST(DumpManPage, HasAnEntryForEveryOptionAndExitStatusOfTheHelpScreen) {
    const auto help = runProgram({testing_support::dumpPath(), "--help"});
    const auto page = dump_tests::linesOf(renderManPage().out);
    std::size_t options = 0;
    std::size_t statuses = 0;
    for (const auto& line : dump_tests::linesOf(help.out)) {
        if (line.rfind("   -", 0) == 0) {
            ++options;
            // The entry runs from the dash to the first double space, or to the end of the line if
            // there is none.
            const std::string entry = line.substr(3, line.find("  ", 3) - 3);
            EXPECT_TRUE(hasEntry(page, entry)) << "no entry for \"" << entry << "\"";
        } else if (line.size() > 4 && line.rfind("   ", 0) == 0 && std::isdigit(line[3])) {
            // Only the digit at index 3 is looked up, so this serves one-digit statuses.
            ++statuses;
            EXPECT_TRUE(hasEntry(page, line.substr(3, 1))) << "no entry for exit status " << line;
        }
    }
    // Exact counts keep the loop from passing on a help screen it no longer recognises; a new
    // option or status has to be counted here.
    EXPECT_EQ(options, 18U);
    EXPECT_EQ(statuses, 4U);
}

TEST(DumpManPage, HoldsTheJsonTableAndTheLoopbackExample) {
    const auto page = renderManPage().out;
    for (const std::string row :
         {"f, d", "s, S", "T, F", "N, I", "\"latin1\":true", "vantrel-dump --host 127.0.0.1"})
        EXPECT_NE(page.find(row), std::string::npos) << row;
}

}  // namespace
