/*
 * Checks the OS version predicates, first on the record ReadOsVersion gets from the running
 * system, then on records injected one table row at a time through SetOsVersionOverride. The
 * fixture clears the override after each test, so an injected record can't reach later tests even
 * when a check fails partway.
 */
#include <gtest/gtest.h>

#include "base/OsVersion.h"

namespace {

class OsVersion : public testing::Test {
protected:
    void TearDown() override { SetOsVersionOverride(nullptr); }
};

TEST_F(OsVersion, ReadsTheRealRecord) {
    OsVersionInfo v = ReadOsVersion();
    ASSERT_TRUE(v.valid);
    // Wine reports 6.1; every system this runs on is at least 6.0.
    EXPECT_GE(v.major, 6u);
    EXPECT_TRUE(IsWindowsXPOrLater());
    EXPECT_TRUE(IsWindowsVistaOrLater());
    EXPECT_FALSE(IsBeforeWindowsMe());
    EXPECT_FALSE(IsWindowsXPSp1OrEarlier());
}

// Per the table, a record marked invalid makes only IsBeforeWindowsMe true, whatever its numbers.
// 4.10 still counts as before Me, while 4.90 doesn't. XP-SP1-or-earlier holds only for 5.1 with an
// empty or blank text, or "service pack 1" in any case and with surrounding whitespace; it fails
// for "1a", for SP2 and for 5.2.
TEST_F(OsVersion, TestsOverTheVersionTable) {
    struct Case {
        bool valid;
        unsigned major, minor;
        const wchar_t* sp;
        bool xp, vista, beforeMe, xpSp1;
    };
    const Case cases[] = {
        {false, 0, 0, L"", false, false, true, false},  // failed read
        {false, 5, 1, L"", false, false, true, false},  // failed read, numbers ignored
        {false, 6, 1, L"", false, false, true, false},
        {true, 3, 51, L"", false, false, true, false},
        {true, 4, 0, L"", false, false, true, false},
        {true, 4, 10, L"", false, false, true, false},
        {true, 4, 90, L"", false, false, false, false},
        {true, 5, 0, L"Service Pack 4", false, false, false, false},
        {true, 5, 1, L"", true, false, false, true},
        {true, 5, 1, L" \t ", true, false, false, true},
        {true, 5, 1, L"Service Pack 1", true, false, false, true},
        {true, 5, 1, L" \tservice pack 1\r\n", true, false, false, true},
        {true, 5, 1, L"Service Pack 1a", true, false, false, false},
        {true, 5, 1, L"Service Pack 2", true, false, false, false},
        {true, 5, 2, L"", true, false, false, false},
        {true, 5, 2, L"Service Pack 1", true, false, false, false},
        {true, 6, 0, L"", true, true, false, false},
        {true, 6, 1, L"Service Pack 1", true, true, false, false},
        {true, 10, 0, L"", true, true, false, false},
    };
    for (const Case& c : cases) {
        OsVersionInfo v;
        v.valid = c.valid;
        v.major = c.major;
        v.minor = c.minor;
        v.servicePack = c.sp;
        SetOsVersionOverride(&v);
        // Tags each failure with the row's fields, so the failing case can be identified.
        SCOPED_TRACE(testing::Message() << c.valid << " " << c.major << "." << c.minor << " [" << c.sp << "]");
        EXPECT_EQ(IsWindowsXPOrLater(), c.xp);
        EXPECT_EQ(IsWindowsVistaOrLater(), c.vista);
        EXPECT_EQ(IsBeforeWindowsMe(), c.beforeMe);
        EXPECT_EQ(IsWindowsXPSp1OrEarlier(), c.xpSp1);
    }
    // Cleared here too, so the final check reads the real record before TearDown runs.
    SetOsVersionOverride(nullptr);
    EXPECT_TRUE(IsWindowsVistaOrLater());  // back to the real record
}

}  // namespace
