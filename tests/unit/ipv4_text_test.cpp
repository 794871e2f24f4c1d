// The dotted-quad reader against inet_pton, which it stands in for: both must
// take exactly the same texts and read the same address from them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "cmd/vantrel/connection.h"

namespace {

// "took" or "refused", and the address read.
std::string byInetPton(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return "refused";
    }
    char shown[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, shown, sizeof shown);
    return std::string("took ") + shown;
}

std::string byDottedQuad(const std::string& text) {
    const auto address = vantrel::dottedQuad(text);
    if (!address) {
        return "refused";
    }
    char shown[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &*address, shown, sizeof shown);
    return std::string("took ") + shown;
}

TEST(DottedQuad, AgreesWithInetPtonOnTheEdgeCases) {
    for (const char* text : {"0.0.0.0",    "127.0.0.1",  "255.255.255.255",
                             "192.0.2.7",  "256.0.0.1",  "1.2.3.256",
                             "1.2.3.04",   "01.2.3.4",   "00.1.2.3",
                             "1.2.3",      "1.2.3.4.5",  "1.2.3.",
                             ".1.2.3",     "1..2.3",     "1.2.3.4 ",
                             " 1.2.3.4",   "",           ".",
                             "1",          "1.2.3.-4",   "+1.2.3.4",
                             "1.2.3.4a",   "0x1.2.3.4",  "999.1.1.1",
                             "1.2.3.0000", "1.2.3.2555", "::1",
                             "1.2.3.4:80", "localhost"}) {
        EXPECT_EQ(byDottedQuad(text), byInetPton(text)) << '"' << text << '"';
    }
}

// Every text of up to eight characters over the letters that matter (a
// zero, the digits at the 255 boundary, a dot and one stranger), and many
// longer random ones.
TEST(DottedQuad, AgreesWithInetPtonOnEveryShortText) {
    constexpr char letters[] = {'0', '2', '5', '6', '.', 'a'};
    constexpr std::size_t count = sizeof letters;
    std::string text;
    std::size_t tried = 0;
    for (std::size_t length = 0; length <= 8; ++length) {
        std::size_t combinations = 1;
        for (std::size_t i = 0; i < length; ++i) {
            combinations *= count;
        }
        for (std::size_t number = 0; number < combinations; ++number) {
            text.clear();
            for (std::size_t rest = number, i = 0; i < length; ++i, rest /= count) {
                text += letters[rest % count];
            }
            ASSERT_EQ(byDottedQuad(text), byInetPton(text)) << '"' << text << '"';
            ++tried;
        }
    }
    std::mt19937 random(7);
    const std::string pool = "0123456789..";
    for (int round = 0; round < 200000; ++round) {
        text.assign(random() % 18, ' ');
        for (char& c : text) {
            c = pool[random() % pool.size()];
        }
        ASSERT_EQ(byDottedQuad(text), byInetPton(text)) << '"' << text << '"';
    }
    EXPECT_GT(tried, 1000000u);
}

}  // namespace
