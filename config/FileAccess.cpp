// Giving the logged-on user full access to the configuration files, for a
// program that runs as another user (elevated) and creates them.
#include "config/FileAccess.h"

#include <atomic>

#include "base/FindFile.h"
#include "base/NonCopyable.h"
#include "base/Path.h"
#include "base/SystemFunctions.h"
#include "config/ConsoleUser.h"

namespace {

// How a file's security descriptor is read and written (a test seam).
std::atomic<FileSecurityReader> g_readSecurity{&GetFileSecurityW};
std::atomic<FileSecurityWriter> g_writeSecurity{&SetFileSecurityW};

// A zeroed block from the process heap, freed with the object.
class HeapBlock : private KvNonCopyable {
public:
    explicit HeapBlock(DWORD size) : data_(size ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size) : nullptr) {}
    ~HeapBlock() {
        if (data_) HeapFree(GetProcessHeap(), 0, data_);
    }
    void* get() const { return data_; }
    template <class T>
    T* as() const {
        return static_cast<T*>(data_);
    }

private:
    void* data_;
};

// The SID of an allowed, denied, audit or alarm entry (all keep it after the mask).
PSID AceSid(void* ace) {
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType > SYSTEM_ALARM_ACE_TYPE || header->AceSize < sizeof(ACCESS_ALLOWED_ACE)) return nullptr;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    return IsValidSid(sid) ? sid : nullptr;
}

}  // namespace

void GrantDirectoryAccess(const std::wstring& directory) {
    const std::wstring user = LoggedOnUserName();
    if (user.empty()) return;
    std::wstring base = directory;
    NormalizePath(base, kPathOneTrailingSlash);
    KvFindFile find;
    KvFindData entry;
    for (bool more = find.FindFirst(base + L"*.*", &entry); more; more = find.FindNext(&entry)) {
        if (!entry.IsDots()) GrantFileAccess(base + entry.name, user);
    }
}

bool GrantFileAccess(const std::wstring& path, const std::wstring& accountName) {
    if (path.empty() || accountName.empty()) return false;

    // The account's SID: the first call only reports the sizes.
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    if (LookupAccountNameW(nullptr, accountName.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    HeapBlock sid(sidSize), domain(domainSize * sizeof(wchar_t));
    if (!sid.get() ||
        !LookupAccountNameW(nullptr, accountName.c_str(), sid.get(), &sidSize, domain.as<wchar_t>(), &domainSize, &use))
        return false;

    // The file's descriptor with its DACL.
    DWORD descriptorSize = 0;
    if (g_readSecurity.load()(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &descriptorSize) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    HeapBlock oldDescriptor(descriptorSize);
    if (!oldDescriptor.get() || !g_readSecurity.load()(path.c_str(), DACL_SECURITY_INFORMATION, oldDescriptor.get(),
                                                       descriptorSize, &descriptorSize))
        return false;
    SECURITY_DESCRIPTOR newDescriptor;
    if (!InitializeSecurityDescriptor(&newDescriptor, SECURITY_DESCRIPTOR_REVISION)) return false;

    BOOL present = FALSE, defaulted = FALSE;
    PACL oldAcl = nullptr;
    if (!GetSecurityDescriptorDacl(oldDescriptor.get(), &present, &oldAcl, &defaulted)) return false;
    if (!present) oldAcl = nullptr;
    ACL_SIZE_INFORMATION sizeInfo = {0, 8, 0};
    if (oldAcl && !GetAclInformation(oldAcl, &sizeInfo, sizeof(sizeInfo), AclSizeInformation)) return false;

    DWORD newSize = sizeInfo.AclBytesInUse + 8 + GetLengthSid(sid.get());
    HeapBlock newAcl(newSize);
    if (!newAcl.get() || !InitializeAcl(newAcl.as<ACL>(), newSize, ACL_REVISION)) return false;

    // Explicit entries first (less any for the account), then the new one, then
    // the inherited entries unchanged.
    DWORD index = 0;
    for (; index < sizeInfo.AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(oldAcl, index, &ace)) return false;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceFlags & INHERITED_ACE) break;
        PSID aceSid = AceSid(ace);
        if (aceSid && EqualSid(aceSid, sid.get())) continue;
        if (!AddAce(newAcl.as<ACL>(), ACL_REVISION, MAXDWORD, ace, header->AceSize)) return false;
    }
    if (!AddAccessAllowedAce(newAcl.as<ACL>(), ACL_REVISION, GENERIC_ALL, sid.get())) return false;
    for (; index < sizeInfo.AceCount; ++index) {
        void* ace = nullptr;
        if (!GetAce(oldAcl, index, &ace) ||
            !AddAce(newAcl.as<ACL>(), ACL_REVISION, MAXDWORD, ace, static_cast<ACE_HEADER*>(ace)->AceSize))
            return false;
    }
    if (!SetSecurityDescriptorDacl(&newDescriptor, TRUE, newAcl.as<ACL>(), FALSE)) return false;

    // Before XP the descriptor's control bits cannot be set: the DACL goes on
    // without them.
    if (auto setControl = sysfn::SetSecurityDescriptorControl()) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!GetSecurityDescriptorControl(oldDescriptor.get(), &control, &revision)) return false;
        if (control & SE_DACL_AUTO_INHERITED) {
            SECURITY_DESCRIPTOR_CONTROL bits = SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED;
            if (!setControl(&newDescriptor, bits, bits)) return false;
        } else if (control & SE_DACL_PROTECTED) {
            if (!setControl(&newDescriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return false;
        }
    }
    return g_writeSecurity.load()(path.c_str(), DACL_SECURITY_INFORMATION, &newDescriptor) != FALSE;
}

FileSecurityReader SetFileSecurityReader(FileSecurityReader reader) {
    return g_readSecurity.exchange(reader ? reader : &GetFileSecurityW);
}

FileSecurityWriter SetFileSecurityWriter(FileSecurityWriter writer) {
    return g_writeSecurity.exchange(writer ? writer : &SetFileSecurityW);
}
