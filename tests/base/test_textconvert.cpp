/*
 * Tests KvDynamicBuffer's growth and the text conversion layer. The layer covers ANSI conversion
 * to and from wide strings, the table of encoding names, and converters that pack a source code
 * page into the high 16 bits of a KvConverter and the target code page into the low 16. Convert
 * fills a dynamic buffer, leaves zero bytes after the used part, and reports failure as -1 with
 * errno set. Checks that depend on the active ANSI code page, or on running under Wine, ask the
 * system first instead of assuming.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <windows.h>
#include "base/TextConvert.h"

namespace {

// Only the used bytes are compared, not the whole capacity.
std::string Bytes(const KvDynamicBuffer<char>& b) { return std::string(b.data(), size_t(b.used())); }
std::string Bytes(const std::wstring& w) {
    // The raw bytes of a wide string in memory order, for comparing against UCS-2 output.
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}
// Builds an expected descriptor: Cp(65001, 936) is 65001 shifted up 16 bits, combined with 936.
KvConverter Cp(unsigned source, unsigned target) { return KvConverter((source << 16) | target); }
bool RunningUnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(DynamicBuffer, GrowthSteps) {
    // capacity before, bytes asked for, capacity after
    struct Case {
        uint32_t from;
        uint32_t grow;
        uint32_t to;
    };
    // Capacity always grows by at least the bytes asked for. Past that, buffers up to 8 step by 4
    // and larger ones by at least 16, reaching a quarter of the capacity at 100: 100 + 1 gives
    // 125, and 100 + 50 gives 150.
    const Case cases[] = {
        {0, 1, 4},   {4, 1, 8},   {8, 1, 12},    {8, 20, 28},    {9, 1, 25},
        {64, 1, 80}, {65, 1, 81}, {100, 1, 125}, {100, 50, 150},
    };
    for (const Case& c : cases) {
        KvDynamicBuffer<char> b;
        ASSERT_TRUE(b.Resize(c.from));
        ASSERT_TRUE(b.Grow(c.grow));
        EXPECT_EQ(b.capacity(), c.to) << c.from << "+" << c.grow;
    }
}

TEST(DynamicBuffer, EnsureGrowsOnlyWhenSmallerAndKeepsContent) {
    KvDynamicBuffer<char> b;
    // From empty, asking for 3 bytes takes one growth step of 4.
    ASSERT_TRUE(b.Ensure(3));
    EXPECT_EQ(b.capacity(), 4u);
    std::memcpy(b.data(), "abcd", 4);
    b.set_used(4);
    ASSERT_TRUE(b.Ensure(4));
    EXPECT_EQ(b.capacity(), 4u);
    ASSERT_TRUE(b.Ensure(100));
    EXPECT_EQ(b.capacity(), 100u);  // asked for more than one step
    EXPECT_EQ(Bytes(b), "abcd");
    ASSERT_TRUE(b.Resize(2));  // exact shrink keeps what fits
    EXPECT_EQ(Bytes(b), "ab");
    b.Free();
    EXPECT_EQ(b.capacity(), 0u);
    // Free returns the buffer to its empty state with no storage.
    EXPECT_EQ(b.data(), nullptr);
}

TEST(TextConvert, ToWideAndToNarrowWithAnsiCodePage) {
    bool ok = false;
    EXPECT_EQ(ToWide("Disc 1", &ok), L"Disc 1");
    EXPECT_TRUE(ok);
    EXPECT_EQ(ToWide(nullptr, &ok), L"");
    EXPECT_FALSE(ok);
    EXPECT_EQ(ToWide("", &ok), L"");  // the system converts nothing: failure
    EXPECT_FALSE(ok);

    // used starts true so that the check can see ToNarrow clear it.
    bool used = true;
    EXPECT_EQ(ToNarrow(L"abc", '_', &used, &ok), "abc");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(used);

    // Wine's fresh prefix reports 1252; ask rather than assume.
    if (GetACP() == 1252) {
        EXPECT_EQ(ToWide("caf\xE9", &ok), L"caf\u00E9");
        EXPECT_EQ(ToNarrow(L"caf\u00E9", '_', &used, &ok), "caf\xE9");
        EXPECT_FALSE(used);
        // Characters 1252 lacks but has look-alikes for get no look-alike.
        EXPECT_EQ(ToNarrow(L"\uFF25\u0100", '_', &used, &ok), "__");
        EXPECT_TRUE(used);
    }
    // A Tibetan letter exists in no ANSI code page.
    if (GetACP() != CP_UTF8) {
        // The default character stands in for the missing one, and ok stays true; only used
        // reports the substitution.
        EXPECT_EQ(ToNarrow(L"a\u0F00b", '_', &used, &ok), "a_b");
        EXPECT_TRUE(ok);
        EXPECT_TRUE(used);
    }
}

TEST(TextConvert, EncodingNames) {
    struct Case {
        int number;
        const char* name;
    };
    // The numbers 1 to 18 map to names, with several numbers sharing one name. 0, 19 and negative
    // numbers give an empty string.
    const Case cases[] = {
        {1, "ANSI/OEM - Simplified Chinese (PRC, Singapore)"},
        {2, "ANSI/OEM - Simplified Chinese (PRC, Singapore)"},
        {3, "Windows XP: GB18030 Simplified Chinese (4 Byte)"},
        {4, "ANSI/OEM - Traditional Chinese"},
        {5, "UTF-7"},
        {6, "UTF-8"},
        {7, "UCS-2-LE"},
        {9, "UCS-2-LE"},
        {13, "UCS-2-LE"},
        {15, "UCS-2-LE"},
        {8, "UCS-2-BE"},
        {14, "UCS-2-BE"},
        {10, "UTF-32-LE"},
        {12, "UTF-32-LE"},
        {16, "UTF-32-LE"},
        {18, "UTF-32-LE"},
        {11, "UTF-32-BE"},
        {17, "UTF-32-BE"},
        {0, ""},
        {19, ""},
        {-1, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(EncodingName(c.number), c.name) << c.number;
}

TEST(TextConvert, OpenConverterNames) {
    const unsigned acp = GetACP();
    struct Case {
        const char* target;
        const char* source;
        KvConverter expected;
    };
    // One empty or null side stands for the ANSI code page, but both empty, or both null, fail.
    // Names are matched exactly as listed in the encoding table.
    const Case cases[] = {
        {"", "UTF-8", Cp(65001, acp)},
        {"UTF-8", nullptr, Cp(acp, 65001)},
        {"UCS-2-BE", "UCS-2-LE", Cp(1200, 1201)},
        {"ANSI/OEM - Simplified Chinese (PRC, Singapore)", "UTF-8", Cp(65001, 936)},
        {"ANSI/OEM - Traditional Chinese", "UTF-7", Cp(65000, 950)},
        {"", "", kConverterInvalid},
        {nullptr, nullptr, kConverterInvalid},
        {"utf-8", "UTF-8", kConverterInvalid},  // names match letter case exactly
        {"UTF-8", "Latin-1", kConverterInvalid},
    };
    for (const Case& c : cases) {
        // errno is cleared first, so an EINVAL left over from an earlier case can't make a row
        // pass.
        errno = 0;
        KvConverter d = OpenConverter(c.target, c.source);
        EXPECT_EQ(d, c.expected) << (c.target ? c.target : "(null)") << " <- " << (c.source ? c.source : "(null)");
        if (c.expected == kConverterInvalid) {
            EXPECT_EQ(errno, EINVAL);
        }
    }
    // Wine 8 has no GB18030 code page; Windows has.
    KvConverter gb18030 = OpenConverter("Windows XP: GB18030 Simplified Chinese (4 Byte)", "UTF-8");
    if (!RunningUnderWine()) {
        EXPECT_EQ(gb18030, Cp(65001, 54936));
    }
    // The system's multi-byte conversion has no UTF-32 code pages, so those
    // entries can't be opened.
    EXPECT_EQ(OpenConverter("UTF-32-LE", "UTF-8"), kConverterInvalid);
    EXPECT_EQ(OpenConverter("UTF-8", "UTF-32-BE"), kConverterInvalid);
}

TEST(TextConvert, ConvertUtf8AndUcs2RoundTrip) {
    const std::string utf8 =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE4\xB8\xAD\xE6\x96\x87.iso";  // "Grüße 中文.iso"
    const std::wstring wide = L"Gr\u00FC\u00DFe \u4E2D\u6587.iso";
    std::wstring swapped = wide;
    // Swapping the two bytes of each unit gives the big-endian form of the same text.
    for (wchar_t& c : swapped) c = wchar_t((c << 8) | (c >> 8));

    struct Case {
        const char* target;
        std::string expected;
    };
    const Case cases[] = {{"UCS-2-LE", Bytes(wide)}, {"UCS-2-BE", Bytes(swapped)}};
    for (const Case& c : cases) {
        KvDynamicBuffer<char> out;
        ASSERT_EQ(Convert(OpenConverter(c.target, "UTF-8"), utf8.data(), uint32_t(utf8.size()), &out), 0);
        EXPECT_EQ(Bytes(out), c.expected) << c.target;
        // Wide output is followed by two zero bytes and narrow output by at least one, so both
        // results are terminated past used.
        ASSERT_GE(out.capacity(), uint32_t(out.used()) + 2);
        EXPECT_EQ(out.data()[out.used()], 0);
        EXPECT_EQ(out.data()[out.used() + 1], 0);

        KvDynamicBuffer<char> back;
        ASSERT_EQ(Convert(OpenConverter("UTF-8", c.target), out.data(), uint32_t(out.used()), &back), 0);
        EXPECT_EQ(Bytes(back), utf8) << c.target;
        ASSERT_GT(back.capacity(), uint32_t(back.used()));
        EXPECT_EQ(back.data()[back.used()], 0);
    }
}

TEST(TextConvert, ConvertBetweenMultiByteCodePagesAndSameCodePage) {
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
    const std::string gbk = "\xD6\xD0\xCE\xC4";
    KvDynamicBuffer<char> out;
    // Numbers 1 and 2 both name code page 936, so the GBK bytes convert both ways.
    ASSERT_EQ(Convert(OpenConverter(EncodingName(1), "UTF-8"), utf8.data(), uint32_t(utf8.size()), &out), 0);
    EXPECT_EQ(Bytes(out), gbk);
    ASSERT_EQ(Convert(OpenConverter("UTF-8", EncodingName(2)), gbk.data(), uint32_t(gbk.size()), &out), 0);
    EXPECT_EQ(Bytes(out), utf8);
    // Source and target in the same code page copy the bytes through unchanged.
    ASSERT_EQ(Convert(OpenConverter("UTF-8", "UTF-8"), "abc", 3, &out), 0);
    EXPECT_EQ(Bytes(out), "abc");
}

TEST(TextConvert, ConvertSwapsUcs2ByteOrder) {
    const char le[] = {'A', 0, 'B', 0};
    KvDynamicBuffer<char> out;
    ASSERT_EQ(Convert(OpenConverter("UCS-2-BE", "UCS-2-LE"), le, 4, &out), 0);
    EXPECT_EQ(Bytes(out), std::string("\0A\0B", 4));
    ASSERT_GE(out.capacity(), 6u);
    EXPECT_EQ(out.data()[4], 0);
    EXPECT_EQ(out.data()[5], 0);
}

TEST(TextConvert, ConvertFailuresAndEmptyInput) {
    KvDynamicBuffer<char> out;
    ASSERT_TRUE(out.Resize(16));

    // Odd UTF-16 byte counts: an illegal sequence, whether swapped or converted.
    for (const char* target : {"UCS-2-BE", "UTF-8"}) {
        errno = 0;
        // Three bytes can't hold whole two-byte units, so both the swap path and the system
        // conversion reject them.
        EXPECT_EQ(Convert(OpenConverter(target, "UCS-2-LE"), "A\0B", 3, &out), -1) << target;
        EXPECT_EQ(errno, EILSEQ);
    }
    // An invalid descriptor, or an unknown code page on either side, gives EBADF.
    for (KvConverter bad : {kConverterInvalid, Cp(0xFFFF, 65001), Cp(65001, 0xFFFF)}) {
        errno = 0;
        EXPECT_EQ(Convert(bad, "A", 1, &out), -1);
        EXPECT_EQ(errno, EBADF);
    }
    // Failed calls leave the output buffer's storage as it was.
    EXPECT_EQ(out.capacity(), 16u);

    // No input empties the output.
    EXPECT_EQ(Convert(OpenConverter("UCS-2-LE", "UTF-8"), "A", 0, &out), 0);
    EXPECT_EQ(out.capacity(), 0u);
    ASSERT_TRUE(out.Resize(16));
    // Empty input succeeds and frees the output even with an invalid descriptor and null data.
    EXPECT_EQ(Convert(kConverterInvalid, nullptr, 5, &out), 0);
    EXPECT_EQ(out.capacity(), 0u);
}

TEST(TextConvert, TextConverterAndCharToWide) {
    KvTextConverter converter;
    EXPECT_FALSE(converter.IsOpen());
    // Open takes an encoding number; 7 is UCS-2-LE, which gives a UTF-8 to 1200 descriptor.
    ASSERT_TRUE(converter.Open(7));
    EXPECT_EQ(converter.descriptor(), Cp(65001, 1200));
    KvDynamicBuffer<char> out;
    ASSERT_EQ(converter.Convert("hi", 2, &out), 0);
    EXPECT_EQ(Bytes(out), Bytes(std::wstring(L"hi")));
    converter.Close();
    EXPECT_FALSE(converter.IsOpen());
    // Once closed, the converter fails instead of reusing its old descriptor.
    EXPECT_EQ(converter.Convert("hi", 2, &out), -1);
    EXPECT_FALSE(converter.Open(10));  // UTF-32: not convertible by the system

    EXPECT_EQ(CharToWide("E"), L"E");
    EXPECT_EQ(CharToWide("EF"), L"E");  // exactly one byte
    const char zero = 0;
    // A zero byte and a null pointer both give an empty string.
    EXPECT_EQ(CharToWide(&zero), L"");
    EXPECT_EQ(CharToWide(nullptr), L"");
}

}  // namespace
