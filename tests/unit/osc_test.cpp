// liblo, which shares no code with the encoder, reads back what it encoded.
// The golden bytes and the layout of every packet are in tests/library.
#include <gtest/gtest.h>

#include <string>

#include "osc/message.h"
#include "support/decoder.h"

namespace {

using osc::OSCArg;
using osc::OSCMessage;
using testing_support::decodeWithLiblo;

// Every letter liblo knows (its reader refuses "r", which the golden bytes
// cover), made by the factories as a user would.
TEST(IndependentDecoder, ReadsBackEveryLetter) {
    const OSCMessage message{"/all/letters",
                             {osc::arg(-7), osc::arg(std::int64_t{-1} << 40), osc::arg(1.5f), osc::arg(-0.1),
                              osc::arg("text"), osc::arg(osc::Bytes{0xc0, 0xdb, 0x00, 0x01, 0x02}),
                              osc::arg(true), osc::arg(false), osc::arg(), OSCArg{std::monostate{}, "I"}}};
    const auto decoded = decodeWithLiblo(message.ToBytes());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded,
              "/all/letters ,ihfdsbTFNI i:-7 h:-1099511627776 f:3fc00000 d:bfb999999999999a s:text "
              "b:c0db000102 T F N I");
    const OSCMessage workedExample{"/mix/ch/3",
                                   {{std::int32_t{-2}, "i"},
                                    {0.25f, "f"},
                                    {std::string("hi"), "s"},
                                    {true, "T"},
                                    {osc::Bytes{1, 2, 3}, "b"},
                                    {std::int64_t{1}, "h"}}};
    EXPECT_EQ(decodeWithLiblo(workedExample.ToBytes()),
              "/mix/ch/3 ,ifsTbh i:-2 f:3e800000 s:hi T b:010203 h:1");
}

TEST(IndependentDecoder, ReadsALargePacketBack) {
    OSCMessage message{"/big", {}};
    message.Args.push_back({std::string(1021, 'x'), "s"});
    message.Args.push_back({osc::Bytes(70000, 0xab), "b"});
    message.Args.push_back({std::int32_t{-7}, "i"});
    const auto decoded = decodeWithLiblo(message.ToBytes());
    ASSERT_TRUE(decoded.has_value());
    std::string blobHex;
    for (int index = 0; index < 70000; ++index) {
        blobHex += "ab";
    }
    EXPECT_EQ(*decoded, "/big ,sbi s:" + std::string(1021, 'x') + " b:" + blobHex + " i:-7");
}

}  // namespace
