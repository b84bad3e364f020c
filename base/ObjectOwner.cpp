#include "base/ObjectOwner.h"

#include <aclapi.h>

#include <vector>
#include "base/Handle.h"

namespace {

// One SID of this process's token (TokenUser or TokenOwner); empty when it
// cannot be read.
std::vector<BYTE> TokenSid(TOKEN_INFORMATION_CLASS what) {
    KvHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return {};
    DWORD size = 0;
    GetTokenInformation(token.get(), what, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    if (!size || !GetTokenInformation(token.get(), what, info.data(), size, &size)) return {};
    // Both records begin with the SID's address, which points into the record.
    PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    std::vector<BYTE> copy(GetLengthSid(sid));
    if (!CopySid(DWORD(copy.size()), copy.data(), sid)) return {};
    return copy;
}

bool Matches(const std::vector<BYTE>& sid, PSID owner) {
    return !sid.empty() && EqualSid(const_cast<BYTE*>(sid.data()), owner);
}

}  // namespace

bool OwnerIsTrusted(PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!descriptor || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return false;
    // Windows gives every named object an owner: the creator's, when its
    // descriptor named none. Wine keeps no descriptor at all for an object
    // made without one, so no owner is what this program's own objects show
    // there; it cannot stand for someone else's.
    if (!owner) return true;
    // The process's user does not change while it runs.
    static const std::vector<BYTE> user = TokenSid(TokenUser);
    static const std::vector<BYTE> defaultOwner = TokenSid(TokenOwner);
    return Matches(user, owner) || Matches(defaultOwner, owner) || IsWellKnownSid(owner, WinLocalSystemSid) ||
           IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
}

bool KernelObjectOwnerIsTrusted(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    const bool trusted = OwnerIsTrusted(descriptor);
    LocalFree(descriptor);
    return trusted;
}
