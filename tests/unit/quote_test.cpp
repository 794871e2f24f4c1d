// The quoting of texts inside messages: any byte string must read back
// unambiguously, and printable text must stay as it is.
#include <gtest/gtest.h>

#include "cmd/vantrel/output.h"

namespace {

TEST(Quote, EscapesWhatWouldNotShowAsItself) {
    const struct {
        std::string_view text;
        std::string_view quoted;
    } cases[] = {
        {"", R"("")"},
        {"udp", R"("udp")"},
        {"a b", R"("a b")"},
        {"\"\\", R"("\"\\")"},
        {"'", R"("'")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string_view("\0\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
        // Valid UTF-8 that prints stays as it is.
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\""},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD itself is printable
        // Controls, spaces other than the plain one, and invisible formats.
        {"\xc2\x85\xc2\xa0\xc2\xad", R"("\u0085\u00a0\u00ad")"},
        {"\xe2\x80\x8b\xe2\x80\xa8\xe2\x80\xae\xe3\x80\x80\xef\xbb\xbf",
         R"("\u200b\u2028\u202e\u3000\ufeff")"},
        {"\xe2\x80\x8f", R"("\u200f")"},  // the right-to-left mark
        {"\xd8\x80\xd8\x9c", R"("\u0600\u061c")"},
        {"\xee\x80\x80\xef\xbf\xbe", R"("\ue000\ufffe")"},
        {"\xf3\xa0\x80\x81\xf3\xb0\x80\x80", R"("\U000e0001\U000f0000")"},
        {"\xf1\x80\x80\x80", R"("\U00040000")"},  // a plane with no characters
        // Bytes that are not UTF-8, one escape each: stray continuation
        // bytes, cut sequences, overlong forms, surrogates, beyond U+10FFFF.
        {"\x80\xbf\xff", R"("\x80\xbf\xff")"},
        {"\xe2\x82x", R"("\xe2\x82x")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vantrel::quote(c.text), c.quoted) << testing::PrintToString(std::string(c.text));
    }
}

}  // namespace
