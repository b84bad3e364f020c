#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include <windows.h>

// The module integrity check: a driver library beside the program is loaded
// only when its SHA-256 digest is one the build recorded, or when its
// Authenticode signature verifies and its signer's certificate thumbprint is
// one the build accepts. The reference data live enciphered in the program's
// resources (RCDATA "DKINTEGRITY"), XORed with a key stream derived from the
// program's own file version, so a patched resource or version breaks them.

using Sha256Digest = std::array<uint8_t, 32>;
using CertThumbprint = std::array<uint8_t, 20>;  // SHA-1 of the signer's certificate

struct IntegrityReference {
    std::vector<Sha256Digest> digests;
    std::vector<CertThumbprint> thumbprints;
};

// Reads and deciphers the reference data from a module's resources (null: the
// executable). False when they are missing or damaged.
bool LoadIntegrityReference(HMODULE module, IntegrityReference& reference);

// The cipher: reference data are XORed with this stream, seeded from the four
// parts of the file version. The build's generator computes the same stream.
std::vector<uint8_t> IntegrityKeyStream(const uint16_t version[4], size_t length);
bool DecodeIntegrityReference(const uint8_t* data, size_t size, const uint16_t version[4],
                              IntegrityReference& reference);

// SHA-256 of a file's whole content, with our own SHA-256 (the system's
// hashing library would cost every start more to load than the hashing takes).
bool Sha256OfFile(HANDLE file, Sha256Digest& digest);
bool Sha256OfFile(const std::wstring& path, Sha256Digest& digest);

// Verifies the file's Authenticode signature; on success gives the signer
// certificate's thumbprint.
bool VerifiedSignerThumbprint(const std::wstring& path, CertThumbprint& thumbprint);

// True when the file at path (whose open handle is given, so that the content
// checked is the content loaded) matches the reference data.
bool CheckModuleIntegrity(const std::wstring& path, HANDLE file, const IntegrityReference& reference);
bool CheckModuleIntegrity(const std::wstring& path, const IntegrityReference& reference);
