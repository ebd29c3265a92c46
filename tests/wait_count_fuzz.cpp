// libFuzzer: every byte string, read as the command's argument, must give the
// count that a second, independent reading of the rules gives. That reading
// finds the parts with string searches, and takes the value modulo 2^32 from
// the last 32 digits only (10^32 is a multiple of 2^32), read by
// std::from_chars in two pieces of at most 13 and 19 digits.

#include "wait_count.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::int32_t expected_count(std::string_view s)
{
    s.remove_prefix(std::min(s.size(), s.find_first_not_of(" \t\n\v\f\r")));
    const bool negative = s.starts_with('-');
    if (negative || s.starts_with('+'))
        s.remove_prefix(1);
    s = s.substr(0, s.find_first_not_of("0123456789"));
    if (s.size() > 32)
        s.remove_prefix(s.size() - 32);

    const std::size_t split = s.size() > 19 ? s.size() - 19 : 0;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::from_chars(s.data(), s.data() + split, high);
    std::from_chars(s.data() + split, s.data() + s.size(), low);
    // Arithmetic modulo 2^64 is exact modulo 2^32 too.
    std::uint64_t value = high * 10'000'000'000'000'000'000ULL + low;
    if (negative)
        value = 0 - value;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // As in argv, the argument ends at the first NUL.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const char *arg = bytes.c_str();
    if (wait_count(arg) != expected_count(arg))
        std::abort();
    return 0;
}
