#include "base/FileOps.h"

#include <cwctype>
#include <vector>
#include <windows.h>
#include <ntsecapi.h>
#include "base/Handle.h"
#include "base/Path.h"
#include "base/SystemFunctions.h"
#include "base/TokenSid.h"

bool FileCopy(const std::wstring& source, const std::wstring& target) {
    return CopyFileW(source.c_str(), target.c_str(), TRUE) != 0;
}

bool FileRename(const std::wstring& source, const std::wstring& target) {
    return MoveFileW(source.c_str(), target.c_str()) != 0;
}

bool FileReplace(const std::wstring& source, const std::wstring& target) {
    if (MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return true;
    // The direct move can fail on a target that is still open elsewhere; such
    // a target can often still be renamed aside, freeing its name.
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    std::wstring aside = target;
    if (!UniquePath(aside) || !FileRename(target, aside)) return false;
    if (FileRename(source, target)) {
        FileDelete(aside);
        return true;
    }
    FileRename(aside, target);
    return false;
}

bool FileDelete(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return true;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!SetFileAttributesW(path.c_str(), 0)) return false;
    if (DeleteFileW(path.c_str())) return true;
    // Never leave the file with its attributes cleared.
    FileSetAttributes(path, attributes);
    return false;
}

bool FileSetAttributes(const std::wstring& path, uint32_t attributes) {
    // Encrypted, compressed, reparse point, sparse, device and directory can't
    // be set this way.
    constexpr uint32_t kNotSettable = 0x4E50;
    return SetFileAttributesW(path.c_str(), attributes & ~kNotSettable) != 0;
}

bool UniquePath(std::wstring& path) {
    const std::wstring extension = ExtensionPart(path);
    const std::wstring stem = path.substr(0, path.size() - extension.size());
    for (unsigned n = 1; n <= 1048576; ++n) {
        std::wstring candidate = stem + L"(" + std::to_wstring(n) + L")" + extension;
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
            path = candidate;
            return true;
        }
    }
    return false;
}

bool TempDirectory(std::wstring* path) {
    wchar_t shortForm[261];
    DWORD n = GetTempPathW(261, shortForm);
    if (n == 0 || n > 260) return false;
    wchar_t longForm[520];
    // A return of the buffer size or more is the size needed, not a result.
    DWORD m = GetLongPathNameW(shortForm, longForm, 520);
    std::wstring result = (m >= 1 && m < 520) ? std::wstring(longForm, m) : std::wstring(shortForm, n);
    if (result.back() != L'\\') result += L'\\';
    if (path) *path = result;
    return true;
}

bool TempFileName(const std::wstring& directory, const std::wstring& prefix, std::wstring* path) {
    wchar_t buffer[262];
    if (!GetTempFileNameW(directory.c_str(), prefix.c_str(), 0, buffer)) return false;
    if (path) *path = buffer;
    return true;
}

bool WindowsDirectory(std::wstring* path) {
    wchar_t buffer[261];
    UINT n = GetWindowsDirectoryW(buffer, 261);
    if (n == 0 || n > 260) return false;
    if (path) path->assign(buffer, n);
    return true;
}

namespace {

constexpr size_t kPrivateNameDigits = 32;

// The access list of a private directory: full access for the process's user
// and the administrators, handed down to everything created inside, and
// nothing inherited from the parent. The descriptor points into acl.
bool PrivateDescriptor(SECURITY_DESCRIPTOR* descriptor, std::vector<uint8_t>* acl) {
    std::vector<uint8_t> user = ProcessTokenSid();
    if (user.empty()) return false;
    PSID userSid = user.data();
    uint8_t admins[SECURITY_MAX_SID_SIZE];
    DWORD adminsSize = sizeof(admins);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize)) return false;

    const DWORD aclSize = sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(userSid) + adminsSize;
    acl->assign(aclSize, 0);
    ACL* list = reinterpret_cast<ACL*>(acl->data());
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!InitializeAcl(list, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, userSid) ||
        !AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins))
        return false;
    if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(descriptor, TRUE, list, FALSE))
        return false;
    // Without the protection the parent's inheritable entries (a shared
    // temporary folder's "everyone may write") would be added to ours.
    auto setControl = sysfn::SetSecurityDescriptorControl();
    return setControl && setControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

std::wstring RandomHexDigits() {
    uint8_t bytes[kPrivateNameDigits / 2];
    if (!RtlGenRandom(bytes, sizeof(bytes))) return std::wstring();
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring digits;
    for (uint8_t b : bytes) {
        digits += kHex[b >> 4];
        digits += kHex[b & 15];
    }
    return digits;
}

}  // namespace

bool CreatePrivateDirectory(const std::wstring& parent, const std::wstring& prefix, std::wstring* path) {
    SECURITY_DESCRIPTOR descriptor;
    std::vector<uint8_t> acl;
    if (parent.empty() || !PrivateDescriptor(&descriptor, &acl)) return false;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    // A name that exists already is never taken over, only a new one tried.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::wstring digits = RandomHexDigits();
        if (digits.empty()) return false;
        const std::wstring candidate = parent + prefix + digits;
        if (CreateDirectoryW(candidate.c_str(), &attributes)) {
            if (path) *path = candidate + L'\\';
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool IsPrivateDirectoryName(const std::wstring& path, const std::wstring& parent, const std::wstring& prefix) {
    std::wstring dir = path;
    while (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    const size_t head = parent.size() + prefix.size();
    if (dir.size() != head + kPrivateNameDigits || _wcsnicmp(dir.c_str(), parent.c_str(), parent.size()) != 0 ||
        _wcsnicmp(dir.c_str() + parent.size(), prefix.c_str(), prefix.size()) != 0)
        return false;
    for (size_t i = head; i < dir.size(); ++i)
        if (!iswxdigit(dir[i])) return false;
    return true;
}
