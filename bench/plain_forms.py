#!/usr/bin/env python3
"""Puts one of vantrel's speed choices back to its plain form in a copy of
the source tree, for bench/tricks.sh to measure the choice against it.

usage: plain_forms.py SOURCE_COPY NAME
Exits 0 when the edit was made, 3 when the text it edits is not (or no
longer) there, so that a reworked unit shows as "not measured" instead of
as a wrong figure."""
import pathlib
import sys

# name: [(file, text as it is, plain form)]
EDITS = {
    "gc-sections": [("cmd/vantrel/CMakeLists.txt", "  target_link_options(vantrel PRIVATE -Wl,--gc-sections)\n", "")],
    "libm-archive": [("cmd/vantrel/CMakeLists.txt",
                      "  target_link_options(vantrel PRIVATE -Wl,--undefined=fegetround,--undefined=fesetround,"
                      "-Bstatic,-lm,-Bdynamic)\n", "")],
    "integer-reader-inline": [("cmd/vantrel/textforms.cpp", "inline Parsed<std::int64_t> readDecimal(",
                               "Parsed<std::int64_t> readDecimal(")],
    # The standard reader: the sign '+' is skipped, as the command accepts it.
    "integer-reader": [("cmd/vantrel/textforms.cpp",
                        "inline Parsed<std::int64_t> readDecimal(std::string_view text) {\n",
                        """Parsed<std::int64_t> readDecimal(std::string_view text) {
    using Int = std::conditional_t<bits == 64, std::int64_t, std::int32_t>;
    if (!text.empty() && text[0] == '+' && (text.size() == 1 || text[1] != '-')) {
        text.remove_prefix(1);
    }
    Int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        return {0, ParseError::range};
    }
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return {0, ParseError::syntax};
    }
    return {value};
}
template <int bits>
[[maybe_unused]] Parsed<std::int64_t> readDecimalByHand(std::string_view text) {
""")],
    "typing-inline": [("cmd/vantrel/sending.cpp", "[[gnu::always_inline]] inline void typeInto(",
                       "inline void typeInto(")],
    # Each argument typed on its own, then moved into the message.
    "in-place-typing": [("cmd/vantrel/sending.cpp",
                         """    message.Args.resize(args.size());
    const std::size_t typed = std::min(args.size(), types.size());
    for (std::size_t index = 0; index < typed; ++index) {
        typeInto(message.Args[index], args[index], types[index]);
    }
    for (std::size_t index = typed; index < args.size(); ++index) {
        typeInto(message.Args[index], args[index], "s");
    }
""", """    message.Args.reserve(args.size());
    const std::size_t typed = std::min(args.size(), types.size());
    for (std::size_t index = 0; index < typed; ++index) {
        message.Args.push_back(argToTypedArg(args[index], types[index]));
    }
    for (std::size_t index = typed; index < args.size(); ++index) {
        message.Args.push_back(argToTypedArg(args[index], "s"));
    }
""")],
    # A switch on the letter itself.
    "letter-table": [("osc/detail/argtable.h", "    switch (letterTable[static_cast<unsigned char>(letter)]) {\n",
                      "    switch (letter) {\n")] + [
        ("osc/detail/argtable.h", f"        case Letter::{name}:\n", f"        case '{name}':\n") for name in "ihfdsbr"] + [
        ("osc/detail/argtable.h", "        case Letter::noData:\n",
         "        case 'T':\n        case 'F':\n        case 'N':\n        case 'I':\n"),
        ("osc/detail/argtable.h", "        case Letter::other:\n", "        default:\n")],
    # The printing forms (bench/print.sh): printf's "%f" of a float by std::to_chars with a precision.
    "print-float-fixed": [("osc/print.cpp", "void putFloatFixed(std::uint32_t bits, Out& out) {\n",
                           "void putFloatFixed(std::uint32_t bits, Out& out) {\n"
                           "    putFixedPlain(static_cast<double>(std::bit_cast<float>(bits)), out);\n    return;\n")],
    # The shortest float by std::to_chars alone.
    "print-float-shortest": [("osc/print.cpp", "        return writeShortestFloat(bits, at);\n",
                              "        return writeShortestPlain<float>(bits, at);\n")],
}


def main(root, name):
    for relative, today, plain in EDITS[name]:
        path = pathlib.Path(root) / relative
        text = path.read_text(encoding="utf-8")
        if text.count(today) != 1:
            print(f"plain_forms.py: {name}: the text to edit is not in {relative} once", file=sys.stderr)
            return 3
        path.write_text(text.replace(today, plain), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
