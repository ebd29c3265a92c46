#ifndef TARRION_UTF16_H
#define TARRION_UTF16_H

// Puts U+FFFD, the replacement character, in place of every surrogate that
// is not half of a pair, in a NUL-terminated UTF-16 string. Windows Vista
// and later convert a lone surrogate to UTF-8 that way themselves; XP drops
// it, which would join the digits on either side of it into one number.
template <typename Char> constexpr void replace_lone_surrogates(Char *s)
{
    const auto high = [](Char c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto low = [](Char c) { return c >= 0xDC00 && c <= 0xDFFF; };
    for (; *s != 0; ++s) {
        if (high(*s) && low(s[1]))
            ++s;
        else if (high(*s) || low(*s))
            *s = static_cast<Char>(0xFFFD);
    }
}

#endif
