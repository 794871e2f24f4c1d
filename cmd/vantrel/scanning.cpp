#include "cmd/vantrel/scanning.h"

#include <algorithm>

#include "cmd/vantrel/optioninteger.h"
#include "cmd/vantrel/output.h"

namespace vantrel {
namespace {

bool isAsciiSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isWideSpace(char32_t c) {
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

unsigned char byteAt(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
}

// The length of the white-space character that `text` starts with, or 0.
// Every Unicode space outside ASCII takes two bytes (U+0085, U+00A0) or three.
std::size_t spaceAtFront(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (isAsciiSpace(byteAt(text, 0))) {
        return 1;
    }
    if (text.size() >= 2 && byteAt(text, 0) == 0xC2 && (byteAt(text, 1) == 0x85 || byteAt(text, 1) == 0xA0)) {
        return 2;
    }
    if (text.size() >= 3 && (byteAt(text, 0) & 0xF0) == 0xE0 && (byteAt(text, 1) & 0xC0) == 0x80 &&
        (byteAt(text, 2) & 0xC0) == 0x80) {
        const char32_t c = (char32_t{byteAt(text, 0)} & 0x0F) << 12 |
                           (char32_t{byteAt(text, 1)} & 0x3F) << 6 | (char32_t{byteAt(text, 2)} & 0x3F);
        return isWideSpace(c) ? 3 : 0;
    }
    return 0;
}

// The length of the white-space character that `text` ends with, or 0. A
// lead byte never doubles as a continuation byte, so a complete sequence at
// the end is that character whatever comes before it.
std::size_t spaceAtBack(std::string_view text) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (text.size() >= length && spaceAtFront(text.substr(text.size() - length)) == length) {
            return length;
        }
    }
    return 0;
}

// A letter as the second byte of a one-dash option word; a byte of 128 or
// more is read as the Latin-1 character with that code.
bool isOptionLetter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        return true;
    }
    return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

}  // namespace

// The split is a kept speed choice: its plain form, a search per piece and
// substr, is compiled beside it, and VANTREL_PLAIN_FORMS selects it
// (tests/unit/plain_forms_test.cpp holds both to the same pieces).
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool splitInOnePass = false;
#else
constexpr bool splitInOnePass = true;
#endif

// One pass over the bytes: pieces are mostly one or two bytes long, where a
// search call per piece costs more than the loop, 50 instructions an "i"
// argument (BENCHMARKS.md, "Kept for speed").
void appendPiecesInOnePass(std::vector<std::string_view>& list, std::string_view value) {
    std::size_t start = 0;
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (value[at] == ',') {
            // Made from the bytes: substr's bounds check cost 12 an argument (BENCHMARKS.md, "Kept for
            // speed").
            list.emplace_back(value.data() + start, at - start);
            start = at + 1;
        }
    }
    list.push_back(value.substr(start));
}

void appendPiecesPlain(std::vector<std::string_view>& list, std::string_view value) {
    std::size_t start = 0;
    for (std::size_t comma = value.find(','); comma != std::string_view::npos;
         comma = value.find(',', start)) {
        list.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    list.push_back(value.substr(start));
}

namespace {

// Splits `value` at its commas onto the end of `list`.
void appendPieces(std::vector<std::string_view>& list, std::string_view value) {
    if constexpr (splitInOnePass) {
        appendPiecesInOnePass(list, value);
    } else {
        appendPiecesPlain(list, value);
    }
}

std::string refusedValue(std::string_view value, std::string_view typedName, std::string_view reason) {
    std::string text = "invalid value ";
    text += quote(value);
    text += " for flag -";
    text += typedName;
    text += ": ";
    text += reason;
    return text;
}

// Stores `value` for the option at `index`; the error text when it is refused.
std::optional<std::string> store(Scan& scan, std::size_t index, std::string_view typedName,
                                 std::string_view value) {
    Destinations& values = scan.values;
    const std::string_view name = optionTable[index].name;
    scan.stored[index] = true;
    if (optionTable[index].kind == ValueKind::toggle) {
        const auto on = readSwitch(value);
        if (!on) {
            return refusedValue(value, typedName, "parse error");
        }
        (index == helpOptionIndex ? scan.helpRequested : values.Slip) = *on;
    } else if (name == "port") {
        const auto read = readOptionInteger(value);
        if (read.error != ParseError::none) {
            return refusedValue(value, typedName, optionIntegerReason(value, read.error));
        }
        values.Port = read.value;
    } else if (name == "host") {
        values.Host = value;
    } else if (name == "address") {
        values.Address = value;
    } else if (name == "protocol") {
        const auto transport = validateProtocol(value);
        if (const auto* reason = std::get_if<std::string_view>(&transport)) {
            return refusedValue(value, typedName, *reason);
        }
        values.Protocol = std::get<Transport>(transport);
    } else if (name == "arg") {
        appendPieces(values.Args, value);
    } else if (name == "type") {
        appendPieces(values.Types, value);
    }
    return std::nullopt;
}

void takeRemaining(Scan& scan, std::span<const std::string_view> rest) {
    scan.positional.insert(scan.positional.end(), rest.begin(), rest.end());
}

}  // namespace

std::string_view trimSpace(std::string_view word) {
    while (const auto length = spaceAtFront(word)) {
        word.remove_prefix(length);
    }
    while (const auto length = spaceAtBack(word)) {
        word.remove_suffix(length);
    }
    return word;
}

Scan scanWords(std::span<const std::string_view> words) {
    Scan scan;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = trimSpace(words[i]);
        const auto later = words.subspan(i + 1);
        if (word.empty()) {
            break;
        }
        if (word == "--") {
            takeRemaining(scan, later);
            break;
        }
        if (word[0] != '-') {
            scan.positional.emplace_back(word);
            if (word == "help" || word == "h") {
                takeRemaining(scan, later);
                break;
            }
            continue;
        }
        if (word == "-") {
            scan.positional.emplace_back(word);
            break;
        }
        const bool twoDashes = word[1] == '-';
        if (!twoDashes && !isOptionLetter(static_cast<unsigned char>(word[1]))) {
            scan.positional.emplace_back(word);
            takeRemaining(scan, later);
            break;
        }
        const std::string_view text = word.substr(twoDashes ? 2 : 1);
        const auto equals = text.find('=');
        const std::string_view typedName = text.substr(0, equals);
        const std::string_view attached = equals == std::string_view::npos ? "" : text.substr(equals + 1);
        const auto index = findOption(typedName);
        if (!index) {
            scan.usageError = "flag provided but not defined: -" + std::string(typedName);
            break;
        }
        std::string_view value = attached;
        if (optionTable[*index].kind == ValueKind::toggle) {
            if (value.empty()) {
                value = "true";
            }
        } else if (value.empty()) {
            if (equals != std::string_view::npos || later.empty()) {
                scan.usageError = "flag needs an argument: " + std::string(word);
                break;
            }
            value = later.front();
            ++i;
        }
        if (auto refused = store(scan, *index, typedName, value)) {
            scan.usageError = std::move(refused);
            break;
        }
    }
    return scan;
}

}  // namespace vantrel
