#include <gtest/gtest.h>

#include <random>

#include "app/CommandLine.h"
#include "TestSupport.h"

namespace {

// What every parse starts from, so that untouched fields are visible.
CommandRecord Previous() {
    CommandRecord r;
    r.code = kCmdAutorunOn;
    r.imagePath = L"old.iso";
    r.imageToReplace = L"old-q.iso";
    r.letter = 'z';
    r.origin = false;
    r.noElevation = false;
    r.uninstallerCopy = false;
    r.foreground = true;
    return r;
}

struct Case {
    const wchar_t* text;
    bool kept;  // the record keeps its previous contents (the origin flag aside)
    int32_t code;
    const wchar_t* imagePath;
    const wchar_t* imageToReplace;
    char letter;
    const char* flags;  // 'A' no-elevation, 'U' uninstaller copy, 'F' foreground
};

#define KEPT(text) \
    { text, true, 0, L"", L"", 0, "" }

const Case kCases[] = {
    // text                                 kept   code  image path                 replace        letter flags
    {L"L -Pd:\\a.iso -De", false, 0, L"d:\\a.iso", L"", 'e', ""},
    {L"l -p d:\\a.iso", false, 0, L"", L"", 0, ""},
    {L"-Pd:\\a.iso L", false, 0, L"d:\\a.iso", L"", 0, ""},
    KEPT(L"L -P1 -P2"),
    KEPT(L"L -X"),
    {L"L -SCSfoo -Pd:\\a.iso -De", false, 0, L"old.iso", L"old-q.iso", 'z', "F"},
    {L"L -SCSutf-8 -Pd:\\a.iso", false, 0, L"d:\\a.iso", L"", 0, ""},
    {L"L -De:", false, 0, L"", L"", 'e', ""},
    {L"BT -De:", false, 6, L"old.iso", L"old-q.iso", 'z', "F"},
    {L"L -Dabc", false, 0, L"", L"", 0, ""},
    {L"L -Qd:\\old.iso -Pd:\\new.iso -DF -F", false, 0, L"d:\\new.iso", L"d:\\old.iso", 'F', "F"},
    {L"L -O", false, 0, L"", L"", 0, ""},
    KEPT(L"-O L"),
    {L"-- -P", false, 999, L"old.iso", L"old-q.iso", 'z', "F"},
    KEPT(L"-SO"),
    KEPT(L""),
    {L"NOSUCH -Pd:\\a.iso", false, 999, L"old.iso", L"old-q.iso", 'z', "F"},
    // Quoting and runs of spaces.
    {L"L -P\"C:\\My Images\\a.iso\"", false, 0, L"C:\\My Images\\a.iso", L"", 0, ""},
    {L"\"L\" \"-PC:\\x y.iso\" \"-Dk\"", false, 0, L"C:\\x y.iso", L"", 'k', ""},
    {L"  \t L     -Pa.iso    -Dq \r\n", false, 0, L"a.iso", L"", 'q', ""},
    // Combined switches, and upper and lower case.
    {L"L -AMF -Pa.iso", false, 0, L"a.iso", L"", 0, "AF"},
    {L"l -am-f -pa.iso", false, 0, L"a.iso", L"", 0, "AF"},
    {L"UD -AMU", false, 3, L"old.iso", L"old-q.iso", 'z', "AUF"},
    {L"ud", false, 3, L"old.iso", L"old-q.iso", 'z', "F"},
    {L"LD -U", false, 2, L"old.iso", L"old-q.iso", 'z', "F"},
    {L"quit", false, 8, L"old.iso", L"old-q.iso", 'z', "F"},
    {L"Res -h -? --help -W -R- -SIx -SSC- -BTx -Oo", false, 7, L"old.iso", L"old-q.iso", 'z', "F"},
    KEPT(L"-AM-AM L"),  // a switch given twice
    KEPT(L"-R1 L"),     // '1' is no switch of its own
    // "U" takes the image it names; a bare "U" keeps the one the last "L"
    // left, so a caller's "U" after its "L" unmounts that image.
    {L"U -Pd:\\b.iso", false, 1, L"d:\\b.iso", L"old-q.iso", 'z', "F"},
    {L"U", false, 1, L"old.iso", L"old-q.iso", 'z', "F"},
    {L"U -P", false, 1, L"", L"old-q.iso", 'z', "F"},
    // "switch is not full" is remembered and fails the parse only at a
    // later argument that is not a switch or is a bad switch.
    {L"L -O -Pa.iso", false, 0, L"a.iso", L"", 0, ""},
    KEPT(L"-O -Pa.iso L"),
    KEPT(L"-O -X"),
    {L"-O -- L", false, 0, L"", L"", 0, ""},
    {L"-- L -Pa.iso", false, 0, L"", L"", 0, ""},
};

TEST(ParseCommandText, TableOfCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "text: " << testing::PrintToString(std::wstring(c.text)));
        CommandRecord r = Previous();
        ParseCommandText(c.text, true, r);
        EXPECT_TRUE(r.origin);
        CommandRecord want = Previous();
        if (!c.kept) {
            want.code = c.code;
            want.imagePath = c.imagePath;
            want.imageToReplace = c.imageToReplace;
            want.letter = c.letter;
            std::string flags = c.flags;
            want.noElevation = flags.find('A') != std::string::npos;
            want.uninstallerCopy = flags.find('U') != std::string::npos;
            want.foreground = flags.find('F') != std::string::npos;
        }
        EXPECT_EQ(r.code, want.code);
        EXPECT_EQ(r.imagePath, want.imagePath);
        EXPECT_EQ(r.imageToReplace, want.imageToReplace);
        EXPECT_EQ(r.letter, want.letter);
        EXPECT_EQ(r.noElevation, want.noElevation);
        EXPECT_EQ(r.uninstallerCopy, want.uninstallerCopy);
        EXPECT_EQ(r.foreground, want.foreground);
    }
}

TEST(ParseCommandText, OriginFlagIsSetEvenWhenTheTextFails) {
    CommandRecord r = Previous();
    r.origin = true;
    ParseCommandText(L"L -X", false, r);
    EXPECT_FALSE(r.origin);
    EXPECT_EQ(r.code, kCmdAutorunOn);
}

TEST(ParseCommandText, DriveLetterWithoutAnsiFormBecomesUnderscore) {
    // The test prefix runs with code page 1252, which has no form for U+4E2D.
    if (GetACP() != 1252) GTEST_SKIP() << "needs ANSI code page 1252";
    CommandRecord r;
    ParseCommandText(L"L -D\x4E2D:", true, r);
    EXPECT_EQ(r.letter, '_');
    // 1252 lacks the full-width E as well; its look-alike 'E' is not taken.
    ParseCommandText(L"L -D\xFF25", true, r);
    EXPECT_EQ(r.letter, '_');
}

TEST(SplitCommandLine, QuotesRunsOfSpacesAndEmptyArguments) {
    using V = std::vector<std::wstring>;
    EXPECT_EQ(SplitCommandLine(L"-P\"C:\\My Images\\a.iso\""), V{L"-PC:\\My Images\\a.iso"});
    EXPECT_EQ(SplitCommandLine(L"  a   b  "), (V{L"a", L"b"}));
    EXPECT_EQ(SplitCommandLine(L"a \"\" b"), (V{L"a", L"", L"b"}));
    EXPECT_EQ(SplitCommandLine(L"a\"b c\"d e"), (V{L"ab cd", L"e"}));
    EXPECT_EQ(SplitCommandLine(L"\"unterminated quote"), V{L"unterminated quote"});
    EXPECT_EQ(SplitCommandLine(L" \t\r\n"), V{});
    EXPECT_EQ(SplitCommandLine(L"a\tb"), V{L"a\tb"});  // only spaces separate
}

TEST(ParseSwitches, ResultsOfEachKind) {
    // A table of its own with the kinds the program's table leaves unused.
    const SwitchForm forms[] = {
        {L"S", kSwitchSimple, false, 0, 0, nullptr},       {L"M", kSwitchWithMinus, false, 0, 0, nullptr},
        {L"L", kSwitchLimitedValue, false, 1, 3, nullptr}, {L"V", kSwitchValue, true, 0, 0, nullptr},
        {L"C", kSwitchCharacter, false, 0, 0, L"xyz"},     {L"SM", kSwitchSimple, false, 0, 0, nullptr},
    };
    std::vector<SwitchResult> res;
    std::vector<std::wstring> rest;
    std::string error;
    // The limited value stops at its maximum; what follows must be a switch.
    ASSERT_FALSE(ParseSwitches({L"-Labcdef"}, forms, 6, res, rest, error));
    EXPECT_EQ(error, kErrNoSuchSwitch);

    ASSERT_TRUE(
        ParseSwitches({L"-M-Lab-S", L"word", L"-Cy-Va b", L"-v", L"-SM", L"--", L"-S"}, forms, 6, res, rest, error));
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(res[0].present);
    EXPECT_TRUE(res[1].present && res[1].withMinus);
    EXPECT_EQ(res[2].values, std::vector<std::wstring>{L"ab"});          // stops before '-'
    EXPECT_EQ(res[3].values, (std::vector<std::wstring>{L"a b", L""}));  // multiple allowed
    EXPECT_EQ(res[4].charIndex, 1);
    EXPECT_TRUE(res[5].present);  // the longest identifier wins over "S"
    EXPECT_EQ(rest, (std::vector<std::wstring>{L"word", L"-S"}));

    ASSERT_TRUE(ParseSwitches({L"-C", L"-M"}, forms, 6, res, rest, error));
    EXPECT_EQ(res[4].charIndex, -1);
    EXPECT_FALSE(res[1].withMinus);

    ASSERT_FALSE(ParseSwitches({L"-L", L"x"}, forms, 6, res, rest, error));
    EXPECT_EQ(error, kErrSwitchNotFull);
    ASSERT_FALSE(ParseSwitches({L"-S", L"-S"}, forms, 6, res, rest, error));
    EXPECT_EQ(error, kErrSwitchNotSingle);
    ASSERT_FALSE(ParseSwitches({L"-"}, forms, 6, res, rest, error));
    EXPECT_EQ(error, kErrNoSuchSwitch);
}

// ---- The parameters of a child this process starts for itself ----

// What a text parses into, from a fresh record, with the child's own switch
// taken out.
CommandRecord ParsedWithout(const std::wstring& text, SwitchIndex added) {
    CommandRecord r;
    ParseCommandText(text, true, r);
    (added == kSwAM ? r.noElevation : r.uninstallerCopy) = false;
    return r;
}

bool SameRecord(const CommandRecord& a, const CommandRecord& b) {
    return a.code == b.code && a.imagePath == b.imagePath && a.imageToReplace == b.imageToReplace &&
           a.letter == b.letter && a.noElevation == b.noElevation && a.uninstallerCopy == b.uninstallerCopy &&
           a.foreground == b.foreground;
}

TEST(ChildParameterText, CarriesTheSameCommandWithTheSwitchThatAppendingWouldLose) {
    struct Case {
        const wchar_t* text;
        SwitchIndex added;
        const wchar_t* child;  // null: refused, nothing may be started
    } cases[] = {
        {L"LD", kSwAM, L"LD -am"},
        {L"UD", kSwU, L"UD -u"},
        {L"L -Pd:\\images\\disc.iso", kSwAM, L"L -Pd:\\images\\disc.iso -am"},
        // Appended, the switch would land behind the marker or inside the quote.
        {L"LD --", kSwAM, L"LD -am --"},
        {L"UD -- x", kSwU, L"UD -u -- x"},
        {L"LD \"", kSwAM, L"LD \"\" -am"},
        {L"L \"-PC:\\My Images\\a.iso", kSwAM, L"L \"-PC:\\My Images\\a.iso\" -am"},
        {L"L -P\"C:\\a b\\c.iso\" -De", kSwAM, L"L \"-PC:\\a b\\c.iso\" -De -am"},
        {L"  LD\t-x", kSwAM, nullptr},  // "-x" is no switch: the text does not parse
        {L"LD \"\t\"", kSwAM, L"LD \"\t\" -am"},
        {L"-- LD", kSwAM, L"-am -- LD"},
        // Already there: not added twice, which would fail the parse.
        {L"LD -am", kSwAM, L"LD -am"},
        {L"UD -u --", kSwU, L"UD -u --"},
        // Nothing to repeat: no command, or a text that does not parse.
        {L"", kSwAM, nullptr},
        {L"--", kSwAM, nullptr},
        {L"-SO", kSwAM, nullptr},
        {L"LD -X", kSwAM, nullptr},
        {L"LD -F -F", kSwAM, nullptr},
        {L"L -SCSfoo", kSwAM, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        std::wstring child = L"untouched";
        const bool built = ChildParameterText(c.text, c.added, &child);
        ASSERT_EQ(built, c.child != nullptr) << testing::PrintToString(child);
        if (!built) {
            EXPECT_EQ(child, L"untouched");
            continue;
        }
        EXPECT_EQ(child, c.child);
        CommandRecord parsed;
        ParseCommandText(child, true, parsed);
        EXPECT_TRUE(c.added == kSwAM ? parsed.noElevation : parsed.uninstallerCopy);
        EXPECT_TRUE(SameRecord(ParsedWithout(child, c.added), ParsedWithout(c.text, c.added)));
    }
}

TEST(ChildParameterText, EveryTextIsRefusedOrReadBackWithTheSwitchSet) {
    // Hostile texts built from the pieces that break naive quoting: a child
    // that lost its switch would start a child again, without end.
    std::mt19937 rng(20261213);
    const std::wstring pieces[] = {L"LD", L"UD", L"L",  L"-P",  L"-am",     L"-u", L"--",     L"\"",      L"\"\"",
                                   L" ",  L"\t", L"-F", L"-Dx", L"c:\\a b", L"-",  L"\u4e2d", L"-SCSwin", L"x"};
    int built = 0;
    for (int i = 0; i < 4000; ++i) {
        std::wstring text;
        const int count = 1 + int(rng() % 8);
        for (int n = 0; n < count; ++n) {
            text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
            if (rng() % 3) text += L' ';
        }
        for (SwitchIndex added : {kSwAM, kSwU}) {
            SCOPED_TRACE(testing::PrintToString(text));
            std::wstring child;
            if (!ChildParameterText(text, added, &child)) continue;
            ++built;
            CommandRecord parsed;
            ParseCommandText(child, true, parsed);
            ASSERT_TRUE(added == kSwAM ? parsed.noElevation : parsed.uninstallerCopy) << testing::PrintToString(child);
            ASSERT_TRUE(SameRecord(ParsedWithout(child, added), ParsedWithout(text, added)));
            // The child's own text passes on unchanged: it carries the switch.
            std::wstring grandchild;
            ASSERT_TRUE(ChildParameterText(child, added, &grandchild));
            EXPECT_EQ(grandchild, child);
        }
    }
    EXPECT_GT(built, 500) << "the pieces should make many texts that parse";
}

TEST(LookUpCommandWord, AllWordsInTableOrder) {
    const wchar_t* words[] = {L"l", L"u", L"ld", L"ud", L"ar", L"nr", L"bt", L"res", L"quit", L"t"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(LookUpCommandWord(words[i]), i);
    EXPECT_EQ(LookUpCommandWord(L"QUITX"), 999);
    EXPECT_EQ(LookUpCommandWord(L""), 999);
}

}  // namespace
