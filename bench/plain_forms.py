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
    # The code's choices each keep their plain form compiled beside them
    # (VANTREL_PLAIN_FORMS selects all of them at once); one selector each.
    "integer-reader-inline": [("cmd/vantrel/textforms.cpp", "#define VANTREL_DECIMAL_INLINE inline\n",
                               "#define VANTREL_DECIMAL_INLINE\n")],
    "integer-reader": [("cmd/vantrel/textforms.cpp", "constexpr bool useFixedWidthReader = true;\n",
                        "constexpr bool useFixedWidthReader = false;\n")],
    "typing-inline": [("cmd/vantrel/sending.cpp", "#define VANTREL_TYPING_INLINE [[gnu::always_inline]] inline\n",
                       "#define VANTREL_TYPING_INLINE inline\n")],
    "in-place-typing": [("cmd/vantrel/sending.cpp", "constexpr bool typeInPlace = true;\n",
                         "constexpr bool typeInPlace = false;\n")],
    "split-one-pass": [("cmd/vantrel/scanning.cpp", "constexpr bool splitInOnePass = true;\n",
                        "constexpr bool splitInOnePass = false;\n")],
    # Within the one pass: the piece made by substr, with its bounds check.
    "split-from-bytes": [("cmd/vantrel/scanning.cpp", "            list.emplace_back(value.data() + start, at - start);\n",
                          "            list.push_back(value.substr(start, at - start));\n")],
    "address-scan-words": [("oscnet/address_scan.h", "inline constexpr bool scanWordsAtATime = true;\n",
                            "inline constexpr bool scanWordsAtATime = false;\n")],
    "pattern-split-one-pass": [("oscnet/pattern.cpp", "constexpr bool splitInOnePass = true;\n",
                                "constexpr bool splitInOnePass = false;\n")],
    "trie-few-children": [("oscnet/pattern.h", "    static constexpr std::size_t fewChildren = 4;\n",
                           "    static constexpr std::size_t fewChildren = 0;\n")],
    "wide-node-index": [("oscnet/dispatch.cpp", "constexpr std::size_t indexedChildren = 5;\n",
                         "constexpr std::size_t indexedChildren = std::numeric_limits<std::size_t>::max();\n")],
    "one-byte-sets": [("oscnet/pattern.cpp", "constexpr bool oneByteSets = true;\n",
                       "constexpr bool oneByteSets = false;\n")],
    "node-few-children": [("oscnet/dispatch.cpp", "constexpr std::size_t fewChildren = 4;\n",
                           "constexpr std::size_t fewChildren = 0;\n")],
    "leading-literals": [("oscnet/dispatch.cpp", "constexpr bool leadingLiterals = true;\n",
                          "constexpr bool leadingLiterals = false;\n")],
    # Nodes indexed from sixteen children, as before five.
    "index-from-five": [("oscnet/dispatch.cpp", "constexpr std::size_t indexedChildren = 5;\n",
                         "constexpr std::size_t indexedChildren = 16;\n")],
    "found-by-instructions": [("oscnet/dispatch.cpp", "constexpr bool foundByInstructions = true;\n",
                               "constexpr bool foundByInstructions = false;\n")],
    "dispatch-inline": [("oscnet/dispatch.cpp", "#define VANTREL_DISPATCH_INLINE [[gnu::always_inline]] inline\n",
                         "#define VANTREL_DISPATCH_INLINE inline\n")],
    "trie-leading-bytes": [("oscnet/pattern.cpp", "constexpr bool leadingBytes = true;\n",
                            "constexpr bool leadingBytes = false;\n")],
    "one-range-classes": [("oscnet/pattern.cpp", "constexpr bool oneRangeClasses = true;\n",
                           "constexpr bool oneRangeClasses = false;\n")],
    "part-count-tail-word": [("oscnet/pattern.cpp", "constexpr bool tailAsWord = true;\n",
                              "constexpr bool tailAsWord = false;\n")],
    # The reader's choices (measured by bench/roundtrip.sh on the copy).
    "reader-wide-text": [("osc/reader.cpp", "constexpr bool wideTextSteps = true;\n",
                          "constexpr bool wideTextSteps = false;\n")],
    "accessor-letters": [("osc/value.h", "inline constexpr bool compareEachLetter = true;\n",
                          "inline constexpr bool compareEachLetter = false;\n")],
    # Texts without the sixteen-byte step: eight bytes a step, then four.
    "reader-sixteen-byte-text": [("osc/reader.cpp", "#if defined(__SSE2__)\n    if constexpr (wideSteps) {\n",
                                  "#if 0\n    if constexpr (wideSteps) {\n")],
    "reader-address-bounds": [("osc/reader.cpp", "constexpr bool compareAddresses = true;\n",
                               "constexpr bool compareAddresses = false;\n")],
    "reader-argument-text": [("osc/reader.cpp", "constexpr bool argumentTextFirstWord = true;\n",
                              "constexpr bool argumentTextFirstWord = false;\n")],
    "reader-text-step": [("osc/detail/reading.h", "inline constexpr bool useLastByteStringSize = true;\n",
                          "inline constexpr bool useLastByteStringSize = false;\n")],
    "reader-head-mask": [("osc/detail/checking.h", "inline constexpr bool useHeadMask = true;\n",
                          "inline constexpr bool useHeadMask = false;\n")],
    "reader-common-tags": [("osc/detail/reading.h", "inline constexpr bool commonTagsFirst = true;\n",
                            "inline constexpr bool commonTagsFirst = false;\n")],
    "reader-messages-loop": [("osc/reader.cpp", "constexpr bool messagesLoopFirst = true;\n",
                              "constexpr bool messagesLoopFirst = false;\n")],
    "letter-table": [("osc/detail/argtable.h", "inline constexpr bool useLetterTable = true;\n",
                      "inline constexpr bool useLetterTable = false;\n")],
    "letter-table-inline": [("osc/detail/argtable.h",
                             "#define VANTREL_OSC_PASS_INLINE [[gnu::always_inline]] inline\n",
                             "#define VANTREL_OSC_PASS_INLINE inline\n")],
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
