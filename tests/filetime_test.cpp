// FILETIME ticks to whole seconds since 1970, past 2038 and 2106.
#include "filetime.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t second = 10'000'000; // FILETIME ticks
// 11,644,473,600 seconds from 1601 to 1970, times 10,000,000. Written out here, not shared with
// filetime.h, so a wrong offset there fails the cases.
constexpr std::uint64_t epoch_1970 = 116'444'736'000'000'000;

struct Case {
    const char *when;
    // Unsigned, because the last case needs all 64 bits.
    std::uint64_t ticks;
    std::int64_t seconds;
};

// Division comes before the epoch is subtracted, so times before 1970 round down too: epoch_1970 -
// 1 divides to 11,644,473,599, which gives -1, not 0.
const Case cases[] = {
    {"1601, the FILETIME epoch", 0, -11'644'473'600},
    {"1970", epoch_1970, 0},
    {"a tick before 1970", epoch_1970 - 1, -1},
    {"a tick before the first whole second", epoch_1970 + second - 1, 0},
    {"the first whole second", epoch_1970 + second, 1},
    {"2026-12-22", epoch_1970 + 1'797'897'600 * second, 1'797'897'600},
    {"a tick before 2^31 s (2038-01-19 03:14:08)", epoch_1970 + (1ULL << 31) * second - 1,
     2'147'483'647},
    {"2^31 s", epoch_1970 + (1ULL << 31) * second, 2'147'483'648},
    {"a tick before 2^32 s (2106-02-07 06:28:16)", epoch_1970 + (1ULL << 32) * second - 1,
     4'294'967'295},
    {"2^32 s", epoch_1970 + (1ULL << 32) * second, 4'294'967'296},
    {"2^32 s and a half", epoch_1970 + (1ULL << 32) * second + second / 2, 4'294'967'296},
    {"the last FILETIME Windows turns into a date (year 30828)", 0x7fff'ffff'ffff'ffff,
     910'692'730'085},
    {"the last FILETIME of all", 0xffff'ffff'ffff'ffff, 1'833'029'933'770},
};

TEST(FiletimeSeconds, TurnsEveryCaseIntoWholeSecondsSince1970)
{
    // EXPECT_EQ carries on after a mismatch, so one run reports each wrong case, named by its when
    // text.
    for (const Case &c : cases)
        EXPECT_EQ(filetime_seconds(c.ticks), c.seconds) << c.when;
}

} // namespace
