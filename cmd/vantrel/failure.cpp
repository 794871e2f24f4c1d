/*
 * Builds the fatal report as one string, with the failure's text, the place it was raised and a
 * fixed entry for main.
 */
#include "cmd/vantrel/failure.h"

#include <charconv>
#include <string>

#include "cmd/vantrel/output.h"

namespace vantrel {
namespace {

std::string indentContinuationLines(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        out += c;
        // A line feed at the very end gets its tab as well.
        if (c == '\n') {
            out += '\t';
        }
    }
    return out;
}

std::string lineNumber(unsigned line) {
    // A 32-bit unsigned number has at most 10 digits, so to_chars cannot run out of room and its
    // error code is not looked at.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, line).ptr;
    return std::string(digits, end);
}

}  // namespace

void reportFatal(const Failure& failure) {
    // One write, so that nothing else can land inside the report.
    std::string report = "panic: ";
    report += indentContinuationLines(failure.text());
    report += "\n\ncalls in progress:\n\t";
    report += failure.where().function;
    report += "\n\t\t";
    report += failure.where().file;
    report += ':';
    report += lineNumber(failure.where().line);
    report += "\n\tmain\n\t\tcmd/vantrel/main.cpp\n";
    writeOut(standardError, report);
}

}  // namespace vantrel
