/*
 * Tests the wide-string helpers through tables of input and expected output, printing the input on
 * each failing row. The helpers cover case-insensitive comparison, trimming and in-place edits,
 * slicing, decimal conversion, printf-style formatting and quoted word lists. The formatting tests
 * trace how Format's buffer grows until the output fits, and where it gives up.
 */
#include <gtest/gtest.h>

#include <climits>
#include "base/Strings.h"

namespace {

// Only the sign of a comparison result is checked, so results are reduced to -1, 0 or 1.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(Strings, CompareNoCase) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    };
    const Case cases[] = {
        {L"ABC", L"abc", 0}, {L"ABC", L"ABCD", -1}, {L"abcd", L"ABC", 1},
        {L"abd", L"ABC", 1}, {L"", L"", 0},         {L"", L"a", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.sign) << c.a << L" vs " << c.b;
}

TEST(Strings, CompareNoCaseNAndEqualsNoCase) {
    const wchar_t* same = L"abc";
    EXPECT_EQ(CompareNoCaseN(L"abcX", L"ABCy", 3), 0);
    EXPECT_NE(CompareNoCaseN(L"abcX", L"ABCy", 4), 0);
    // Within the count, "ab" ends where "abc" still has 'c', so the terminator makes them unequal.
    EXPECT_NE(CompareNoCaseN(L"ab", L"abc", 3), 0);
    // A count of zero compares nothing and reports equal.
    EXPECT_EQ(CompareNoCaseN(L"a", L"b", 0), 0);
    EXPECT_EQ(CompareNoCaseN(same, same, 3), 0);

    EXPECT_TRUE(EqualsNoCase(L"Service Pack 1", L"SERVICE pack 1"));
    EXPECT_FALSE(EqualsNoCase(L"ab", L"abc"));
    EXPECT_FALSE(EqualsNoCase(L"abc", L"ab"));
    // A null argument gives false.
    EXPECT_FALSE(EqualsNoCase(nullptr, L"a"));
    EXPECT_TRUE(EqualsNoCase(same, same));
}

TEST(Strings, TrimAndEdit) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // Space, tab, CR and LF are trimmed from both ends, inner spaces stay, and an all-blank string
    // becomes empty.
    const Case trims[] = {{L" \tx \r\n", L"x"}, {L" \t\r\n ", L""}, {L"", L""}, {L"a b", L"a b"}};
    for (const Case& c : trims) {
        std::wstring s = c.in;
        Trim(s);
        EXPECT_EQ(s, c.out);
    }
    std::wstring s = L"xxaxbxx";
    TrimLeft(s, L"x");
    EXPECT_EQ(s, L"axbxx");
    // TrimRight removes any character of the set, not the sequence. For "axbxx" it drops x, x, b
    // and x, then stops at a.
    TrimRight(s, L"xb");
    EXPECT_EQ(s, L"a");
    TrimLeft(s, nullptr);  // no set: unchanged
    EXPECT_EQ(s, L"a");

    s = L"a\\b/C";
    ReplaceChar(s, L'/', L'\\');
    EXPECT_EQ(s, L"a\\b\\C");
    ToUpper(s);
    EXPECT_EQ(s, L"A\\B\\C");
    ToLower(s);
    EXPECT_EQ(s, L"a\\b\\c");
}

TEST(Strings, LeftAndMid) {
    EXPECT_EQ(Left(L"abc", 2), L"ab");
    EXPECT_EQ(Left(L"abc", 9), L"abc");
    // A negative count gives an empty result.
    EXPECT_EQ(Left(L"abc", -1), L"");
    struct Case {
        int start;
        int count;
        const wchar_t* out;
    };
    // Counts past the end are clipped, so (2, 10) gives "cdef". A count of -1 runs to the end. A
    // start at or past the end, or a negative start, gives an empty result.
    const Case cases[] = {{2, 10, L"cdef"}, {2, 2, L"cd"}, {0, -1, L"abcdef"}, {4, -1, L"ef"},
                          {6, 1, L""},      {-1, 2, L""},  {5, 0, L""}};
    for (const Case& c : cases) EXPECT_EQ(Mid(L"abcdef", c.start, c.count), c.out) << c.start << "," << c.count;
    EXPECT_EQ(Mid(L"abc", 3, 1), L"");
}

TEST(Strings, DecimalNumbers) {
    EXPECT_EQ(ToDecimal(uint64_t(0)), L"0");
    EXPECT_EQ(ToDecimal(UINT64_MAX), L"18446744073709551615");
    EXPECT_EQ(ToDecimal(int32_t(1234)), L"1234");
    EXPECT_EQ(ToDecimal(int32_t(-1)), L"4294967295");  // taken as unsigned

    struct Case {
        const wchar_t* text;
        int32_t value;
        int end;
    };
    // Parsing stops at the first non-digit and reports where it stopped. A sign or leading space
    // stops it at once. Overflow wraps modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and
    // 2147483648 gives INT32_MIN.
    const Case cases[] = {
        {L"123abc", 123, 3},
        {L"abc", 0, 0},
        {L"", 0, 0},
        {L"-5", 0, 0},
        {L" 5", 0, 0},
        {L"007", 7, 3},
        {L"4294967297x", 1, 10},
        {L"2147483648", INT32_MIN, 10},
    };
    for (const Case& c : cases) {
        const wchar_t* end = nullptr;
        EXPECT_EQ(ParseDecimal(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.end) << c.text;
    }
}

TEST(Strings, FormatSmallLargeAndInvalid) {
    // %05.1f pads 2.5 to five characters with zeros, which gives "002.5".
    EXPECT_EQ(Format(L"%d-%ls-%05.1f", 42, L"x", 2.5), L"42-x-002.5");
    EXPECT_EQ(Format(nullptr), L"");
    EXPECT_EQ(Format(L""), L"");
    EXPECT_EQ(Format(L"%y", 1), L"");  // invalid conversion
    // A trailing lone % is rejected too and gives an empty string.
    EXPECT_EQ(Format(L"100%", 1), L"");

    // 1024, 2048 and 4096 are too small; 8192 fits.
    std::wstring big = Format(L"%4999d|", 7);
    // A width of 4999 plus the bar gives 5000 characters, with the 7 in the last digit place.
    ASSERT_EQ(big.size(), 5000u);
    EXPECT_EQ(big.substr(4997), L" 7|");
    std::wstring exact = Format(L"%1023d", 1);  // exactly fills the first buffer's output
    EXPECT_EQ(exact.size(), 1023u);
    // One character more than the first buffer can hold is still produced, by growing to the next
    // size.
    EXPECT_EQ(Format(L"%1024d", 1).size(), 1024u);
}

TEST(Strings, FormatStopsAtItsCeiling) {
    // The largest buffer holds kFormatMaxChars - 1 characters of output; one more gives up.
    EXPECT_EQ(Format(L"%*d", int(kFormatMaxChars - 1), 3).size(), kFormatMaxChars - 1);
    // Output past the ceiling comes back empty, not truncated.
    EXPECT_EQ(Format(L"%*d", int(kFormatMaxChars), 3), L"");
}

TEST(Strings, SplitQuoted) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> words;
    };
    // Quotes group spaces into one word and are dropped. Runs of spaces separate words, and an
    // empty quoted word disappears. A quoted part followed directly by more text joins it into one
    // word, so "x y"z gives x yz.
    const Case cases[] = {
        {L"\"C:\\My Images\\a.iso\" D:\\b.iso", {L"C:\\My Images\\a.iso", L"D:\\b.iso"}},
        {L"a b ", {L"a", L"b"}},
        {L"a \"\"", {L"a"}},
        {L"  a   b", {L"a", L"b"}},
        {L"\"x y\"z", {L"x yz"}},
        {L"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitQuoted(c.text), c.words) << c.text;
}

TEST(Strings, JoinQuoted) {
    // Every word is quoted and empty words are left out. Splitting the joined text therefore
    // restores any list that has no empty entries.
    EXPECT_EQ(JoinQuoted({L"a", L"b c"}), L"\"a\" \"b c\"");
    EXPECT_EQ(JoinQuoted({L"", L"a", L""}), L"\"a\"");
    EXPECT_EQ(JoinQuoted({}), L"");
    std::vector<std::wstring> paths = {L"C:\\x y\\1.iso", L"D:\\2.iso"};
    EXPECT_EQ(SplitQuoted(JoinQuoted(paths)), paths);
}

}  // namespace
