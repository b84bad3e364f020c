// Whose named objects the program trusts: the check on security descriptors
// built here, and on real objects of this process.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "base/Handle.h"
#include "base/ObjectOwner.h"

namespace {

// This process's user as SDDL ("S-1-5-21-...").
std::wstring ThisUser() {
    KvHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return L"";
    std::vector<BYTE> info(512);
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, info.data(), DWORD(info.size()), &size)) return L"";
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &text)) return L"";
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

bool TrustsOwner(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        ADD_FAILURE() << "not a descriptor: " << testing::PrintToString(sddl);
        return false;
    }
    const bool trusted = OwnerIsTrusted(descriptor);
    LocalFree(descriptor);
    return trusted;
}

TEST(ObjectOwner, OnlyThisUserTheSystemAndTheAdministratorsAreTrusted) {
    const std::wstring user = ThisUser();
    ASSERT_FALSE(user.empty());
    const struct {
        std::wstring descriptor;
        bool trusted;
    } cases[] = {
        {L"O:" + user + L"D:(A;;GA;;;WD)", true},
        {L"O:SYD:(A;;GA;;;WD)", true},                    // the system
        {L"O:BAD:(A;;GA;;;WD)", true},                    // the administrators (an elevated start's objects)
        {L"O:BGD:(A;;GA;;;WD)", false},                   // the guests
        {L"O:WDD:(A;;GA;;;WD)", false},                   // everyone
        {L"O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)", false},  // another account
        {L"O:" + user + L"-1D:(A;;GA;;;WD)", false},      // one more part: not the same SID
        // Windows never gives a named object none; Wine keeps none for an
        // object made without a descriptor, which is then this program's own.
        {L"D:(A;;GA;;;WD)", true},
    };
    for (const auto& c : cases) EXPECT_EQ(TrustsOwner(c.descriptor), c.trusted) << testing::PrintToString(c.descriptor);
    EXPECT_FALSE(OwnerIsTrusted(nullptr));
}

TEST(ObjectOwner, ObjectsOfThisProcessAreTrustedAndOnesMadeForAnotherAccountAreNot) {
    KvHandle own(CreateMutexW(nullptr, FALSE, nullptr));
    ASSERT_TRUE(own.valid());
    EXPECT_TRUE(KernelObjectOwnerIsTrusted(own.get()));

    PSECURITY_DESCRIPTOR guests = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BGD:(A;;GA;;;WD)", SDDL_REVISION_1, &guests, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), guests, FALSE};
    KvHandle foreign(CreateEventW(&attributes, TRUE, FALSE, nullptr));
    const DWORD error = GetLastError();
    LocalFree(guests);
    if (!foreign.valid() && error == ERROR_INVALID_OWNER)
        GTEST_SKIP() << "this system lets no process name another owner without the restore privilege";
    ASSERT_TRUE(foreign.valid());
    EXPECT_FALSE(KernelObjectOwnerIsTrusted(foreign.get()));

    // A handle without the right to read the owner says nothing.
    HANDLE blind = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), own.get(), GetCurrentProcess(), &blind, SYNCHRONIZE, FALSE, 0));
    KvHandle blindOwner(blind);
    EXPECT_FALSE(KernelObjectOwnerIsTrusted(blindOwner.get()));
}

}  // namespace
