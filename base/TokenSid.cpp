#include "base/TokenSid.h"

#include "base/Handle.h"

std::vector<uint8_t> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    if (what != TokenUser && what != TokenOwner) return {};
    // Either record holds the SID's address and then the SID, at most
    // SECURITY_MAX_SID_SIZE bytes: one call into a buffer of that size.
    union {
        TOKEN_USER user;
        TOKEN_OWNER owner;
        uint8_t bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    if (!GetTokenInformation(token, what, &info, sizeof(info), &size)) return {};
    PSID sid = what == TokenUser ? info.user.User.Sid : info.owner.Owner;
    if (!sid || !IsValidSid(sid)) return {};
    const auto* bytes = static_cast<const uint8_t*>(sid);
    return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

std::vector<uint8_t> ProcessTokenSid(TOKEN_INFORMATION_CLASS what) {
    KvHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return {};
    return TokenSid(token.get(), what);
}
