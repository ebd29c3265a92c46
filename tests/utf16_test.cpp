// Lone surrogates become U+FFFD; pairs and every other unit stay.
#include "utf16.h"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
    std::u16string in;
    std::u16string out;
};

const Case cases[] = {
    {u"", u""},
    {u"12", u"12"},
    {u"\uff15", u"\uff15"},                               // a character of the plane stays
    {u"\U0001D7D3", u"\U0001D7D3"},                       // as does a pair (mathematical 5)
    {{u'1', 0xD800, u'2'}, u"1\ufffd2"},                  // a high one alone
    {{u'1', 0xDC00, u'2'}, u"1\ufffd2"},                  // a low one alone
    {{0xD800}, u"\ufffd"},                                // a high one at the end
    {{0xDC00, 0xD800}, u"\ufffd\ufffd"},                  // the wrong order
    {{0xD800, 0xD800, 0xDC00}, {0xFFFD, 0xD800, 0xDC00}}, // then a pair
};

TEST(Utf16, ReplacesEveryLoneSurrogateAndNothingElse)
{
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::u16string s = cases[i].in;
        replace_lone_surrogates(s.data());
        EXPECT_EQ(s, cases[i].out) << "cases[" << i << "]";
    }
}

} // namespace
