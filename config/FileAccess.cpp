// Giving the logged-on user full access to the configuration files, for a
// program that runs as another user (elevated) and creates them.
#include "config/FileAccess.h"

#include <atomic>
#include <vector>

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
    std::vector<uint8_t> user = LoggedOnUserSid();
    if (user.empty()) return;
    std::wstring base = directory;
    NormalizePath(base, kPathOneTrailingSlash);
    KvFindFile find;
    KvFindData entry;
    for (bool more = find.FindFirst(base + L"*.*", &entry); more; more = find.FindNext(&entry)) {
        if (!entry.IsDots()) GrantFileAccess(base + entry.name, user.data());
    }
}

bool GrantFileAccess(const std::wstring& path, PSID account) {
    if (path.empty() || !account || !IsValidSid(account)) return false;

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

    DWORD newSize = sizeInfo.AclBytesInUse + 8 + GetLengthSid(account);
    HeapBlock newAcl(newSize);
    if (!newAcl.get() || !InitializeAcl(newAcl.as<ACL>(), newSize, ACL_REVISION)) return false;

    // The explicit entries come before the inherited ones; among them the
    // deny entries first, as the system orders them, so that none is weakened
    // by the allow entry that follows them.
    auto entry = [oldAcl](DWORD index) -> ACE_HEADER* {
        void* ace = nullptr;
        return GetAce(oldAcl, index, &ace) ? static_cast<ACE_HEADER*>(ace) : nullptr;
    };
    auto copy = [&newAcl](ACE_HEADER* ace) {
        return AddAce(newAcl.as<ACL>(), ACL_REVISION, MAXDWORD, ace, ace->AceSize) != FALSE;
    };
    DWORD explicitCount = 0;
    for (; explicitCount < sizeInfo.AceCount; ++explicitCount) {
        ACE_HEADER* ace = entry(explicitCount);
        if (!ace) return false;
        if (ace->AceFlags & INHERITED_ACE) break;
    }
    for (DWORD i = 0; i < explicitCount; ++i) {
        ACE_HEADER* ace = entry(i);
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE && !copy(ace)) return false;
    }
    for (DWORD i = 0; i < explicitCount; ++i) {
        ACE_HEADER* ace = entry(i);
        if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        // The account's own allow entries give way to the new one.
        PSID aceSid = AceSid(ace);
        if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE && aceSid && EqualSid(aceSid, account)) continue;
        if (!copy(ace)) return false;
    }
    if (!AddAccessAllowedAce(newAcl.as<ACL>(), ACL_REVISION, GENERIC_ALL, account)) return false;
    for (DWORD i = explicitCount; i < sizeInfo.AceCount; ++i) {
        ACE_HEADER* ace = entry(i);
        if (!ace || !copy(ace)) return false;
    }
    if (!SetSecurityDescriptorDacl(&newDescriptor, TRUE, newAcl.as<ACL>(), FALSE)) return false;

    // The DACL's flags as they were: a protected DACL stays protected, an
    // inheriting one keeps inheriting. Before XP the control bits cannot be
    // set: the DACL goes on without them.
    if (auto setControl = sysfn::SetSecurityDescriptorControl()) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!GetSecurityDescriptorControl(oldDescriptor.get(), &control, &revision)) return false;
        SECURITY_DESCRIPTOR_CONTROL bits = control & SE_DACL_PROTECTED;
        if (control & SE_DACL_AUTO_INHERITED) bits |= SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED;
        const SECURITY_DESCRIPTOR_CONTROL mask = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED;
        if (bits && !setControl(&newDescriptor, mask, bits)) return false;
    }
    return g_writeSecurity.load()(path.c_str(), DACL_SECURITY_INFORMATION, &newDescriptor) != FALSE;
}

FileSecurityReader SetFileSecurityReader(FileSecurityReader reader) {
    return g_readSecurity.exchange(reader ? reader : &GetFileSecurityW);
}

FileSecurityWriter SetFileSecurityWriter(FileSecurityWriter writer) {
    return g_writeSecurity.exchange(writer ? writer : &SetFileSecurityW);
}
