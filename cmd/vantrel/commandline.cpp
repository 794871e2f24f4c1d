/*
 * Decides what a run does with its words, and the order of the checks matters. A usage error wins
 * over a help request, and help is answered before required options are checked, so it works with
 * none of them given. The action comes last.
 */
#include "cmd/vantrel/commandline.h"

#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/help.h"
#include "cmd/vantrel/options.h"
#include "cmd/vantrel/output.h"
#include "cmd/vantrel/scanning.h"

namespace vantrel {
namespace {

bool isHelpWord(std::string_view word) {
    return word == helpWordName || word == helpWordAlias;
}

[[noreturn]] void failUsage(const std::string& error) {
    writeOut(standardError, "Incorrect Usage: " + error + "\n\n");
    writeOut(standardOutput, fullHelpScreen());
    throw Failure(error);
}

// Shows the screen for `topic`, or the full screen when there is none.
void answerHelp(std::span<const std::string_view> topics) {
    if (topics.empty()) {
        writeOut(standardOutput, fullHelpScreen());
        return;
    }
    if (isHelpWord(topics.front())) {
        writeOut(standardOutput, helpTopicScreen());
        return;
    }
    std::string message = "No help topic for '";
    message.append(topics.front()).append("'");
    throw Failure(std::move(message));
}

void requireOptions(const Scan& scan) {
    std::string missing;
    int count = 0;
    for (std::size_t i = 0; i < optionTable.size(); ++i) {
        // scan.stored runs parallel to optionTable: index i must mean the same option in both.
        if (optionTable[i].required && !scan.stored[i]) {
            if (count++ > 0) {
                missing += ", ";
            }
            missing += optionTable[i].name;
        }
    }
    if (count == 0) {
        return;
    }
    writeOut(standardOutput, shortHelpScreen());
    // The names are joined first and quoted as one text, so missing options a and b are reported
    // as the single quoted list "a, b".
    throw Failure((count == 1 ? "Required flag " : "Required flags ") + quote(missing) + " not set");
}

}  // namespace

void runCommand(std::span<const std::string_view> words, const SendAction& action) {
    const Scan scan = scanWords(words);
    if (scan.usageError) {
        failUsage(*scan.usageError);
    }
    const std::span<const std::string_view> positional(scan.positional);
    if (scan.helpRequested) {
        answerHelp(positional);
        return;
    }
    if (!positional.empty() && isHelpWord(positional.front())) {
        // Drops the help word itself; the word after it, if there is one, is the topic.
        answerHelp(positional.subspan(1));
        return;
    }
    requireOptions(scan);
    action(scan.values);
}

}  // namespace vantrel
