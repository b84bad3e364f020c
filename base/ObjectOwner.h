#pragma once

#include <windows.h>

// Whether a named object that other processes can reach (a mutex, an event, a
// file mapping) was made by someone this process may trust with what passes
// through it: this user; the owner this process's token gives the objects it
// makes (the administrators group, for a start with administrator rights); the
// system or the administrators, who control every object of the user anyway.
// Anyone else (another account of the same session, say) may have made the name
// first to read, hold or answer what this program sends through it.
bool OwnerIsTrusted(PSECURITY_DESCRIPTOR descriptor);

// The same for a kernel object by handle (opened with READ_CONTROL); false when
// its owner cannot be read.
bool KernelObjectOwnerIsTrusted(HANDLE object);
