/*
 * Decides whether a module file is one the program accepts. The accepted values come from a
 * DKINTEGRITY resource, XORed with a key stream derived from the program's file version, that
 * lists SHA-256 digests and SHA-1 certificate thumbprints. LoadIntegrityReference finds the
 * version and decodes the resource. CheckModuleIntegrity then accepts a file whose digest is
 * listed, or else one whose verified signature has a listed leaf-certificate thumbprint. The
 * handle overloads let a caller hash the very handle it keeps open until it loads the file.
 */
#include "driver/ModuleIntegrity.h"

#include "base/Handle.h"
#include "base/Module.h"
#include "base/Sha256.h"
#include "base/SystemFunctions.h"

#include <algorithm>
#include <cstring>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace {

// The file version of a loaded module from its own version resource in memory:
// the fixed part of VS_VERSIONINFO, the same four words GetFileVersionInfoW
// gives, without mapping the file again or loading the version library at
// every start.
bool LoadedModuleVersion(HMODULE module, uint16_t version[4]) {
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1) /*VS_VERSION_INFO*/, MAKEINTRESOURCEW(16) /*RT_VERSION*/);
    HGLOBAL data = res ? LoadResource(module, res) : nullptr;
    const auto* p = static_cast<const uint8_t*>(data ? LockResource(data) : nullptr);
    // Three words, the key "VS_VERSION_INFO" with its zero, then the fixed part
    // on a 32-bit boundary.
    constexpr size_t kKeyOffset = 6, kFixedOffset = 40;
    static const wchar_t kKey[] = L"VS_VERSION_INFO";
    // The size check comes before any read, so the copies at offsets 2 and 40 stay inside the
    // resource.
    if (!p || SizeofResource(module, res) < kFixedOffset + sizeof(VS_FIXEDFILEINFO)) return false;
    uint16_t valueLength = 0;
    // The second word is the length of the fixed part; a shorter value means the bytes at offset
    // 40 are not a fixed part at all.
    memcpy(&valueLength, p + 2, sizeof(valueLength));
    VS_FIXEDFILEINFO info;
    // Copied rather than read in place, so no alignment of the resource bytes is assumed.
    memcpy(&info, p + kFixedOffset, sizeof(info));
    if (valueLength < sizeof(info) || memcmp(p + kKeyOffset, kKey, sizeof(kKey)) != 0 ||
        info.dwSignature != VS_FFI_SIGNATURE)
        return false;
    // Each 32-bit half holds two words, high first: dwFileVersionMS 0x00020003 gives 2 and 3.
    version[0] = HIWORD(info.dwFileVersionMS);
    version[1] = LOWORD(info.dwFileVersionMS);
    version[2] = HIWORD(info.dwFileVersionLS);
    version[3] = LOWORD(info.dwFileVersionLS);
    return true;
}

const char kMagic[4] = {'D', 'K', 'I', '1'};
// Bytes 0 to 3 hold the magic, byte 4 the digest count, byte 5 the thumbprint count, bytes 6 and 7
// are unused.
constexpr size_t kHeaderSize = 8;  // magic, digest count, thumbprint count, two reserved bytes

}  // namespace

std::vector<uint8_t> IntegrityKeyStream(const uint16_t version[4], size_t length) {
    // FNV-1a over the version words, then xorshift32: simple enough for the
    // build script to compute the same bytes.
    uint32_t x = 2166136261u;
    // Each word is hashed low byte first, then high byte: eight bytes in all.
    for (int i = 0; i < 4; ++i) {
        x = (x ^ (version[i] & 0xFF)) * 16777619u;
        x = (x ^ (version[i] >> 8)) * 16777619u;
    }
    // A zero xorshift state would stay zero and give an all-zero key, so it is replaced by a fixed
    // non-zero one.
    if (x == 0) x = 0x2545F491u;
    std::vector<uint8_t> key(length);
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each key byte is the low byte of the state after one xorshift step.
        key[i] = static_cast<uint8_t>(x);
    }
    return key;
}

bool DecodeIntegrityReference(const uint8_t* data, size_t size, const uint16_t version[4],
                              IntegrityReference& reference) {
    // Cleared first, so any failure leaves the reference empty.
    reference = IntegrityReference();
    if (!data || size < kHeaderSize) return false;
    std::vector<uint8_t> plain(data, data + size);
    // The key covers the whole resource, header included; XOR with the same key both encodes and
    // decodes. A wrong version yields a wrong magic and a rejection.
    std::vector<uint8_t> key = IntegrityKeyStream(version, size);
    for (size_t i = 0; i < size; ++i) plain[i] ^= key[i];
    if (memcmp(plain.data(), kMagic, sizeof(kMagic)) != 0) return false;
    // The counts are single bytes, so at most 255 of each. With 2 digests and 1 thumbprint, 8 + 64
    // + 20 = 92 bytes are needed; a shorter resource is rejected, and trailing bytes are ignored.
    size_t digests = plain[4], thumbprints = plain[5];
    size_t needed = kHeaderSize + digests * 32 + thumbprints * 20;
    if (needed > size) return false;
    const uint8_t* p = plain.data() + kHeaderSize;
    for (size_t i = 0; i < digests; ++i, p += 32) {
        Sha256Digest d;
        memcpy(d.data(), p, d.size());
        reference.digests.push_back(d);
    }
    for (size_t i = 0; i < thumbprints; ++i, p += 20) {
        CertThumbprint t;
        memcpy(t.data(), p, t.size());
        reference.thumbprints.push_back(t);
    }
    return true;
}

bool LoadIntegrityReference(HMODULE module, IntegrityReference& reference) {
    reference = IntegrityReference();
    // A null module means the running program's own image.
    if (!module) module = GetModuleHandleW(nullptr);
    uint16_t version[4];
    // The file's version resource on disk is read only when the in-memory one cannot be parsed.
    if (!LoadedModuleVersion(module, version) && !GetFileVersion(GetModulePath(module), version)) return false;
    HRSRC res = FindResourceW(module, L"DKINTEGRITY", MAKEINTRESOURCEW(10) /*RT_RCDATA*/);
    if (!res) return false;
    HGLOBAL data = LoadResource(module, res);
    const auto* bytes = static_cast<const uint8_t*>(data ? LockResource(data) : nullptr);
    return bytes && DecodeIntegrityReference(bytes, SizeofResource(module, res), version, reference);
}

bool Sha256OfFile(HANDLE file, Sha256Digest& digest) {
    if (file == INVALID_HANDLE_VALUE || !file) return false;
    LARGE_INTEGER start{};
    // The file is rewound so the digest covers the whole file wherever earlier reads left the
    // pointer; the pointer ends at end of file.
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    KvSha256 sha;
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) break;
        sha.Update(buffer.data(), got);
    }
    sha.Final(digest.data());
    return true;
}

bool Sha256OfFile(const std::wstring& path, Sha256Digest& digest) {
    const KvHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return file.valid() && Sha256OfFile(file.get(), digest);
}

bool VerifiedSignerThumbprint(const std::wstring& path, CertThumbprint& thumbprint) {
    using VerifyFn = LONG(WINAPI*)(HWND, GUID*, LPVOID);
    using ProvDataFn = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE);
    using SignerFn = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);
    using CertFn = CRYPT_PROVIDER_CERT*(WINAPI*)(CRYPT_PROVIDER_SGNR*, DWORD);
    using PropFn = BOOL(WINAPI*)(PCCERT_CONTEXT, DWORD, void*, DWORD*);

    // From the system folder only, never from beside the program, where a
    // planted copy could answer the check.
    const HMODULE wintrust = sysfn::LoadSystemLibrary(L"wintrust.dll");
    const HMODULE crypt32 = sysfn::LoadSystemLibrary(L"crypt32.dll");
    auto verify = GetExport<VerifyFn>(wintrust, "WinVerifyTrust");
    auto provData = GetExport<ProvDataFn>(wintrust, "WTHelperProvDataFromStateData");
    auto signer = GetExport<SignerFn>(wintrust, "WTHelperGetProvSignerFromChain");
    auto cert = GetExport<CertFn>(wintrust, "WTHelperGetProvCertFromChain");
    auto property = GetExport<PropFn>(crypt32, "CertGetCertificateContextProperty");
    // Any missing export fails the check without calling anything.
    if (!verify || !provData || !signer || !cert || !property) return false;

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    // Verify keeps the state data open so the signer chain can be read afterwards; the close
    // action below releases it.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    bool ok = false;
    if (status == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* prov = provData(data.hWVTStateData);
        // Signer 0, not a countersigner, and certificate 0 of its chain, the leaf.
        CRYPT_PROVIDER_SGNR* sgnr = prov ? signer(prov, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* leaf = sgnr ? cert(sgnr, 0) : nullptr;
        DWORD size = static_cast<DWORD>(thumbprint.size());
        // The thumbprint counts only when the property fills exactly its 20 bytes.
        ok = leaf && leaf->pCert && property(leaf->pCert, CERT_SHA1_HASH_PROP_ID, thumbprint.data(), &size) &&
             size == thumbprint.size();
    }
    // The close runs whatever the status was.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return ok;
}

bool CheckModuleIntegrity(const std::wstring& path, HANDLE file, const IntegrityReference& reference) {
    Sha256Digest digest;
    // An empty digest list skips hashing; a listed digest accepts the file without looking at its
    // signature.
    if (!reference.digests.empty() && Sha256OfFile(file, digest) &&
        std::find(reference.digests.begin(), reference.digests.end(), digest) != reference.digests.end())
        return true;
    CertThumbprint thumbprint;
    // The signature is checked through the path, not through the handle.
    return !reference.thumbprints.empty() && VerifiedSignerThumbprint(path, thumbprint) &&
           std::find(reference.thumbprints.begin(), reference.thumbprints.end(), thumbprint) !=
               reference.thumbprints.end();
}

bool CheckModuleIntegrity(const std::wstring& path, const IntegrityReference& reference) {
    // Other openers may read but not write while the file is checked.
    const KvHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return file.valid() && CheckModuleIntegrity(path, file.get(), reference);
}
