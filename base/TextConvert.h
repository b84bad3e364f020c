#pragma once

#include <cstdint>
#include <string>
#include "base/Buffer.h"

// Wide <-> ANSI code page.
std::wstring ToWide(const char* text, bool* ok = nullptr);
std::string ToNarrow(const std::wstring& text, char defaultChar, bool* defaultUsed, bool* ok = nullptr);

// Converter between named encodings; descriptor = (source << 16) | target, -1 closed.
typedef int32_t KvConverter;
constexpr KvConverter kConverterInvalid = -1;

KvConverter OpenConverter(const char* targetName, const char* sourceName);
int Convert(KvConverter descriptor, const void* source, uint32_t count, KvDynamicBuffer<char>* output);
const char* EncodingName(int encoding);  // KvEncoding number -> table name, "" for ANSI

class KvTextConverter {
public:
    // Source is always "UTF-8" (number 6); the target is the given number.
    bool Open(int targetEncoding);
    void Close();
    int Convert(const void* source, uint32_t count, KvDynamicBuffer<char>* output);
    bool IsOpen() const { return open_ != 0; }
    KvConverter descriptor() const { return descriptor_; }

private:
    KvConverter descriptor_ = kConverterInvalid;
    uint8_t open_ = 0;
};

std::wstring CharToWide(const char* ch);
