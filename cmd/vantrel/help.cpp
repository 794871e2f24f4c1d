/*
 * Builds the help screens as strings from the option table and leaves the writing to the caller.
 * Each public function fills a ScreenParts for screen(), which lays out the name, the usage line
 * and the options. The option lines take two passes, as the widest names column must be known
 * before any line can be padded.
 */
#include "cmd/vantrel/help.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "cmd/vantrel/options.h"
#include "cmd/vantrel/output.h"

namespace vantrel {
namespace {

constexpr std::string_view indent = "   ";

std::string_view placeholder(ValueKind kind) {
    switch (kind) {
        case ValueKind::text:
        case ValueKind::textList:
            return "string";
        case ValueKind::integer:
            return "int";
        // A toggle takes no value, and appendName() does not ask for its placeholder. Without a
        // default label, a compiler can warn about a kind that is added later and not handled
        // here.
        case ValueKind::toggle:
            break;
    }
    return "";
}

void appendName(std::string& out, std::string_view name, ValueKind kind) {
    // One-letter names get a single dash and longer ones two, as in "-x" and "--xyz".
    out += name.size() == 1 ? "-" : "--";
    out += name;
    if (kind != ValueKind::toggle) {
        out += ' ';
        out += placeholder(kind);
    }
}

std::string namesColumn(const OptionSpec& option) {
    std::string names;
    appendName(names, option.name, option.kind);
    if (!option.alias.empty()) {
        names += ", ";
        appendName(names, option.alias, option.kind);
    }
    // A list option shows its names a second time in brackets, as in "--item string [ --item
    // string ]", to say that it may be repeated.
    if (option.kind == ValueKind::textList) {
        return names + " [ " + names + " ]";
    }
    return names;
}

// The result is a view into `text`, which must outlive it. Text of nothing but white space gives
// an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\n\v\f\r");
    return text.substr(first, last - first + 1);
}

// Required options and switches never show a default; lists and texts show
// theirs only when it is not empty.
std::string usageColumn(const OptionSpec& option) {
    std::string usage(option.usage);
    const bool takesValue = option.kind != ValueKind::toggle;
    if (!option.required && takesValue && !option.defaultText.empty()) {
        usage += " (default: ";
        usage += quote(option.defaultText);
        usage += ')';
    }
    // Trimmed after the default is added, so an option without usage text does not start with the
    // space before "(default: ".
    return std::string(trimmed(usage));
}

struct OptionLine {
    std::string prefix;  // the indent and the names column
    std::string usage;
};

std::string optionLines(std::span<const OptionSpec> options) {
    std::vector<OptionLine> lines;
    std::size_t width = 0;
    for (const OptionSpec& option : options) {
        lines.push_back({std::string(indent) + namesColumn(option), usageColumn(option)});
        width = std::max(width, lines.back().prefix.size());
    }
    // Leaves two spaces after the widest prefix. With prefixes of 10 and 14 characters the width
    // is 16, so they are padded with 6 and 2 spaces.
    width += 2;
    std::string out;
    for (const OptionLine& line : lines) {
        out += line.prefix;
        // Without usage text the line ends after the names, with no trailing spaces.
        if (!line.usage.empty()) {
            out.append(width - line.prefix.size(), ' ');
            out += line.usage;
        }
        out += '\n';
    }
    return out;
}

struct ScreenParts {
    std::string fullName;
    std::string_view usage;
    std::string usageLine;
    std::string_view optionsTitle;
    std::span<const OptionSpec> options;
};

std::string screen(const ScreenParts& parts) {
    std::string out = "NAME:\n";
    out += indent;
    out += parts.fullName;
    out += " - ";
    out += parts.usage;
    out += "\n\nUSAGE:\n";
    out += indent;
    out += parts.usageLine;
    out += "\n\n";
    out += parts.optionsTitle;
    out += '\n';
    out += optionLines(parts.options);
    return out;
}

}  // namespace

std::string fullHelpScreen() {
    const std::string name(commandName);
    return screen({name, commandUsage, name + " [global options]", "GLOBAL OPTIONS:", optionTable});
}

std::string shortHelpScreen() {
    const std::string name(commandName);
    return screen({name, commandUsage, name, "OPTIONS:", optionTable});
}

std::string helpTopicScreen() {
    const std::string name = std::string(commandName) + " " + std::string(helpWordName);
    // Takes the entries before helpOptionIndex, so an option placed after the help option in the
    // table would be absent from this screen too.
    const std::span<const OptionSpec> withoutHelp(optionTable.data(), helpOptionIndex);
    return screen(
        {name, helpWordUsage, name + " " + std::string(helpWordArguments), "GLOBAL OPTIONS:", withoutHelp});
}

}  // namespace vantrel
