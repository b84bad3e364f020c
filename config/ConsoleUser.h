#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <windows.h>
#include "base/Handle.h"
#include "base/NonCopyable.h"

// Makes the calling thread act as the user logged on at the console (the owner
// of the console session's explorer.exe) until End. Scopes nest: only the
// outermost one looks for a token and only its End reverts.
class KvImpersonationScope : private KvNonCopyable {
public:
    KvImpersonationScope() = default;
    ~KvImpersonationScope() { End(); }

    bool Begin();
    void End();

    bool holdsToken() const { return token_.valid(); }

private:
    KvHandle token_;
    bool active_ = false;  // Begin succeeded and End has not run yet
};

// The token of the console session's explorer.exe; none when there is none.
KvHandle FindConsoleUserToken();
// The user name captured by the first successful impersonation; empty before.
std::wstring LoggedOnUserName();
// That user's security identifier, read from the very token impersonated (a
// name could stand for a local and a domain account alike); empty before.
std::vector<uint8_t> LoggedOnUserSid();
