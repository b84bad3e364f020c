#pragma once

#include <cstdint>
#include <vector>
#include <windows.h>

// A security identifier a token names, as its bytes (usable as a PSID through
// data()); empty when it cannot be read. what: TokenUser, the account the
// token stands for, or TokenOwner, the owner it gives the objects it makes.
std::vector<uint8_t> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what = TokenUser);
// The same for this process's own token.
std::vector<uint8_t> ProcessTokenSid(TOKEN_INFORMATION_CLASS what = TokenUser);
