#pragma once

#include <cstdint>
#include <string>
#include "base/Buffer.h"

// Wide <-> ANSI code page.
std::wstring ToWide(const char* text, bool* ok = nullptr);
std::string ToNarrow(const std::wstring& text, char defaultChar, bool* defaultUsed, bool* ok = nullptr);
// Wide -> UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(const std::wstring& text);

// Converter between named encodings; descriptor = (source << 16) | target, -1 closed.
typedef int32_t KvConverter;
constexpr KvConverter kConverterInvalid = -1;

// Encoding numbers that callers pass instead of names (see EncodingName).
typedef int KvEncoding;

// A null or empty name is the ANSI code page (only one of the two may be).
// Returns kConverterInvalid, errno EINVAL, for an unknown or unusable encoding.
KvConverter OpenConverter(const char* targetName, const char* sourceName);
// 0 on success (an empty output when the system converts nothing); -1 with
// errno EBADF for a closed descriptor or EILSEQ for an odd UTF-16 byte count.
int Convert(KvConverter descriptor, const void* source, uint32_t count, KvDynamicBuffer<char>* output);
const char* EncodingName(KvEncoding encoding);  // number -> table name, "" for ANSI

class KvTextConverter {
public:
    // Source is always "UTF-8" (number 6); the target is the given number.
    bool Open(KvEncoding targetEncoding);
    void Close();
    int Convert(const void* source, uint32_t count, KvDynamicBuffer<char>* output);
    bool IsOpen() const { return open_ != 0; }
    KvConverter descriptor() const { return descriptor_; }

private:
    KvConverter descriptor_ = kConverterInvalid;
    uint8_t open_ = 0;
};

// One narrow character (read as UTF-8) as wide text.
std::wstring CharToWide(const char* ch);
