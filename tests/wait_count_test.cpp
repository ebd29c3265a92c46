// The conversion of the argument, as one table: white space, signs, digits,
// what follows them, and the wrap modulo 2^32.
#include "wait_count.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr std::int32_t max32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t min32 = std::numeric_limits<std::int32_t>::min();

struct Case {
    std::string arg;
    std::int32_t count;
};

const Case cases[] = {
    // plain numbers and what may follow them
    {"0", 0},
    {"3", 3},
    {"007", 7},
    {"5s", 5},
    {"1.9", 1},
    {"3 4", 3},
    {"12abc", 12},
    // no digits at all
    {"", 0},
    {"abc", 0},
    {"x4", 0},
    {"0x10", 0},
    {" ", 0},
    {"-", 0},
    // signs: one, and only right before the digits
    {"+4", 4},
    {"-5", -5},
    {"-0", 0},
    {"+ 4", 0},
    {"- 4", 0},
    {"--4", 0},
    {"+-4", 0},
    {"-+4", 0},
    // white space: the six C-locale bytes, before the sign only
    {" 7", 7},
    {"\t\n\v\f\r 12", 12},
    {" -3", -3},
    {"\n+9", 9},
    {"\0343", 0},     // 0x1C, a separator, is not white space
    {"\2053", 0},     // nor is 0x85, NEL in Latin-1
    {"\2403", 0},     // nor 0xA0, no-break space
    {"\302\2403", 0}, // nor its UTF-8 form
    // a NUL ends the argument as it ends argv[1]
    {std::string("4\0009", 3), 4},
    // the edges of the 32-bit range, and beyond them modulo 2^32
    {"2147483647", max32},
    {"2147483648", min32},
    {"-2147483647", -max32},
    {"-2147483648", min32},
    {"-2147483649", max32},
    {"4294967295", -1},
    {"4294967296", 0},
    {"4294967297", 1},
    {"4294967298", 2},
    {"-4294967295", 1},
    {"99999999999999999999", 1661992959},
    {"12345678901234567890", -350287150},
    // 10^32 is a multiple of 2^32: only the last 32 digits count
    {"100000000000000000000000000000000", 0},
    {"1000000000000000000000000000000007", 7},
    {"-1000000000000000000000000000000007", -7},
};

TEST(WaitCount, ReadsEveryCaseAsTheRulesSay)
{
    for (const Case &c : cases) {
        EXPECT_EQ(wait_count(c.arg.c_str()), c.count) << "argument \"" << c.arg << '"';
    }
}

TEST(WaitCount, AHugeArgumentWrapsWithoutFailing)
{
    // A million nines: 10^1000000 - 1, and 10^1000000 is 0 modulo 2^32.
    EXPECT_EQ(wait_count(std::string(1000000, '9').c_str()), -1);
}

} // namespace
