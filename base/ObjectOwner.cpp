#include "base/ObjectOwner.h"

#include <aclapi.h>

#include <vector>
#include "base/TokenSid.h"

namespace {

bool Matches(const std::vector<uint8_t>& sid, PSID owner) {
    return !sid.empty() && EqualSid(const_cast<uint8_t*>(sid.data()), owner);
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
    static const std::vector<uint8_t> user = ProcessTokenSid(TokenUser);
    static const std::vector<uint8_t> defaultOwner = ProcessTokenSid(TokenOwner);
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
