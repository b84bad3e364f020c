#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#include "base/Md5.h"
#include "config/ConfigFile.h"

// The configuration file's byte layout and the value rules, without any file
// access: the store, Save's merge, the inspection tool and the tests share them.
//
//   0  8  magic "Dravik\0\0"
//   8 16  MD5 of the padded body (zeros without a body)
//  24  1  mode, 0
//  25  4  version 1, big-endian
//  29  4  body length L, little-endian (only when the file is longer than 29 bytes)
//  33  L  body, zero-padded by 1 to 8 bytes to a multiple of 8
//
// Integers inside the body are big-endian tagged elements.

// Whole file images: a resize leaves the new bytes uninitialised, since they are
// read or written over right after, and a pass of zeros over a large image
// costs about as much as the copy that follows it.
template <class T>
struct ConfigUninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = ConfigUninitAllocator<U>;
    };
    ConfigUninitAllocator() = default;
    template <class U>
    ConfigUninitAllocator(const ConfigUninitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ConfigImageBytes = std::vector<uint8_t, ConfigUninitAllocator<uint8_t>>;

constexpr size_t kConfigHeaderSize = 29;
constexpr size_t kConfigLengthSize = 4;
constexpr size_t kConfigBodyOffset = kConfigHeaderSize + kConfigLengthSize;
extern const uint8_t kConfigMagic[8];

// The 29 header bytes for a body with this digest (zeros for a file without body).
void EncodeConfigHeader(const uint8_t digest[16], uint8_t header[kConfigHeaderSize]);
// Magic, mode and version.
ConfigError CheckConfigHeader(const uint8_t header[kConfigHeaderSize]);
// The body's length is a multiple of 8 and, unless empty, its MD5 equals the header's digest.
ConfigError CheckConfigBody(const uint8_t header[kConfigHeaderSize], const uint8_t* body, size_t length);

// The MD5 of a body, with the running MD5 state kept every kStride bytes: the
// digest of a later body that starts with the same bytes resumes from the last
// state before the first difference instead of digesting the whole body again.
// The digest is always the standard MD5 of the whole body.
class ConfigBodyDigest {
public:
    static constexpr size_t kStride = 16384;

    // Digests body. previous, when given, was computed over previousBody.
    void Compute(const uint8_t* body, size_t length, const ConfigBodyDigest* previous = nullptr,
                 const uint8_t* previousBody = nullptr, size_t previousLength = 0);
    const uint8_t* digest() const { return digest_; }

private:
    std::vector<KvMd5> states_;  // states_[i]: after the first i * kStride bytes
    uint8_t digest_[16] = {};
};

// How many leading bytes two ranges share.
size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t length);

// Parses a body into sections (a later duplicate overwrites an earlier value; no
// changed flags). On failure the values stored before the fault stay. Never
// reads outside [body, body + length).
bool ParseConfigBody(const uint8_t* body, size_t length, ConfigSectionMap* sections);
// Where the values of one section lie in a body: they start at offset, right
// after the section's value count.
struct ConfigSectionSpan {
    std::wstring name;
    size_t offset;
    int32_t valueCount;
    size_t start, end;  // the whole section, from its name to the end of its last value
};
// Checks a whole body under the same rules as ParseConfigBody without storing
// anything, and lists the sections that would hold values, ordered by name
// (sections of the same name in file order). False where ParseConfigBody fails.
// encoderForm tells whether the body is in the encoder's own form (see
// SpliceConfigBody); the list is then the body's sections in file order.
bool IndexConfigBody(const uint8_t* body, size_t length, std::vector<ConfigSectionSpan>* spans,
                     bool* encoderForm = nullptr);
// Stores the values of one listed section of the same body into sections, as
// ParseConfigBody would have.
void ParseConfigSection(const uint8_t* body, size_t length, const ConfigSectionSpan& span,
                        ConfigSectionMap* sections);
// The padded body for these sections; false for a value of an unknown type.
bool EncodeConfigBody(const ConfigSectionMap& sections, std::vector<uint8_t>* body);
// Header, body length and padded body: the whole file as Save writes it.
bool EncodeConfigFile(const ConfigSectionMap& sections, std::vector<uint8_t>* file);
// The same around an already padded body.
void EncodeConfigFile(const std::vector<uint8_t>& body, std::vector<uint8_t>* file);

// A file's values as one flat table, for Save's merge: read under the same rules
// as ParseConfigBody, changed with the same setter rules, and encoded exactly as
// the section map holding the same values would be. It keeps no per-value heap
// blocks, so re-reading a large file costs little more than walking it. Each key
// is set at most once per table; binary bytes given to SetBinary must stay alive
// until Encode.
class ConfigFlatTable {
public:
    bool Parse(const uint8_t* body, size_t length);
    void SetInt(std::wstring_view section, std::wstring_view key, int32_t value);
    void SetString(std::wstring_view section, std::wstring_view key, std::wstring_view text);
    void SetBinary(std::wstring_view section, std::wstring_view key, const uint8_t* bytes, size_t count);
    // The padded body, written after offset bytes of out that are left for the caller.
    bool Encode(std::vector<uint8_t>* out, size_t offset = 0);

private:
    struct Entry {
        uint32_t section, sectionUnits;  // names and texts live in text_
        uint32_t key, keyUnits;
        ConfigValueType type;
        int32_t number;              // integer values
        uint32_t text, textUnits;    // string values
        const uint8_t* bytes;        // binary values
        size_t count;
    };
    std::wstring_view Text(uint32_t offset, uint32_t units) const {
        return std::wstring_view(text_.data() + offset, units);
    }
    uint32_t AddText(std::wstring_view text);
    Entry* Find(std::wstring_view section, std::wstring_view key);
    Entry& Add(std::wstring_view section, std::wstring_view key);
    void Normalize();

    std::vector<Entry> entries_;
    size_t searchable_ = 0;  // entries_[0, searchable_) are sorted and unique
    std::vector<wchar_t> text_;
};

// One value this process changed, for Save's merge.
struct ConfigChange {
    std::wstring_view section, key;
    const ConfigValue* value;
};
// Save's merge in one pass over a body in the encoder's own form (sections and
// keys strictly ordered, every element as the encoder writes it, no empty
// section, no type-0 value), which is what every saved file holds: the values
// are copied as they are, changes (ordered by section and key, types 1 to 3)
// replace or join them under the setters' rules. Writes the padded body after
// offset bytes of out, exactly as merging into ConfigFlatTable and encoding it
// would. False, with out undefined, for a body in any other form. layout, when
// given, is the body's sections as IndexConfigBody or an earlier splice listed
// them: sections without changes are then copied without being walked.
// outLayout receives the new body's sections.
bool SpliceConfigBody(const uint8_t* body, size_t length, const std::vector<ConfigChange>& changes,
                      ConfigImageBytes* out, size_t offset, const std::vector<ConfigSectionSpan>* layout = nullptr,
                      std::vector<ConfigSectionSpan>* outLayout = nullptr);

// Value data.
ConfigBytes ConfigIntData(int32_t value);
ConfigBytes ConfigStringData(const std::wstring& text);
// The text of string data up to its first zero code unit.
std::wstring ConfigDataText(const ConfigBytes& data);

// The getters' and setters' rules on a bare section map; KvConfigFile adds its
// lock, Save's merge applies them to the file it re-read.
int32_t ConfigGetInt(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     int32_t defaultValue);
bool ConfigSetInt(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key, int32_t value);
std::wstring ConfigGetString(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                             const std::wstring& defaultValue);
bool ConfigSetString(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     const std::wstring& value);
bool ConfigGetBinary(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     std::vector<uint8_t>& bytes);
void ConfigSetBinary(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     const std::vector<uint8_t>& bytes);
