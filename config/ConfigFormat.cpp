/*
 * Converts configuration values between in-memory section maps and the on-disk file bytes, and
 * applies the get and set rules to those maps. BodyReader walks a body of tagged, big-endian
 * elements for ParseConfigBody, and BodyWriter appends the same elements for EncodeConfigBody.
 * EncodeConfigFile digests the padded body with MD5 and puts the header and a little-endian length
 * in front of it. CheckConfigHeader and CheckConfigBody test the header and the body's length and
 * digest, while ParseConfigBody bounds-checks every read itself. Values hold raw bytes, and the
 * setters mark a value changed only when its stored form differs.
 */
#include "config/ConfigFormat.h"

#include <algorithm>
#include <cstring>
#include "base/Md5.h"

// CheckConfigHeader compares all eight bytes, the trailing zeros included.
const uint8_t kConfigMagic[8] = {'D', 'r', 'a', 'v', 'i', 'k', 0, 0};

namespace {

// Each body element starts with one of these tags, so a reader can refuse an element of the wrong
// kind before using its bytes.
enum : uint8_t { kTagInt = 0x01, kTagString = 0x02, kTagBlob = 0x03 };
// EncodeConfigHeader writes these two values, and CheckConfigHeader accepts no others.
constexpr uint8_t kMode = 0;
constexpr uint32_t kVersion = 1;

// Reads four bytes, most significant first: bytes 00 00 01 02 give 258.
uint32_t ReadBigEndian(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads tagged elements. Every read first checks what remains (size - pos, which
// cannot wrap since pos never passes size), so no count from the file can move
// a read outside the body.
class BodyReader {
public:
    BodyReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // An integer element is five bytes, the tag and then four big-endian bytes; on failure pos_
    // does not move.
    bool ReadInt(int32_t* value) {
        if (size_ - pos_ < 5 || data_[pos_] != kTagInt) return false;
        *value = int32_t(ReadBigEndian(data_ + pos_ + 1));
        pos_ += 5;
        return true;
    }

    // A blob is its tag, an integer element with the byte count, then the bytes. bytes points at
    // the first data byte even when the count is zero.
    bool ReadBlob(const uint8_t** bytes, size_t* count) {
        if (size_ - pos_ < 1 || data_[pos_] != kTagBlob) return false;
        ++pos_;
        int32_t n = 0;
        if (!ReadInt(&n)) return false;
        *bytes = data_ + pos_;
        *count = 0;
        if (n <= 0) {
            // Position and count add as unsigned 32-bit numbers before the sign
            // counts: a negative count passes only where that sum wraps back
            // into the body, and then gives an empty blob.
            return uint32_t(uint32_t(pos_) + uint32_t(n)) <= size_;
        }
        // Example: with 10 bytes left, a count of 12 fails here, before pos_ moves.
        if (size_t(uint32_t(n)) > size_ - pos_) return false;
        *count = size_t(uint32_t(n));
        pos_ += *count;
        return true;
    }

    // The unit count before the text is not used: the blob's bytes are the text,
    // up to the first zero unit; an odd last byte is a unit with a zero high byte.
    bool ReadString(std::wstring* text) {
        if (size_ - pos_ < 1 || data_[pos_] != kTagString) return false;
        ++pos_;
        int32_t units = 0;
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        if (!ReadInt(&units) || !ReadBlob(&bytes, &count)) return false;
        size_t n = 0;
        // Only whole two-byte units are scanned. Example: the 5 bytes 41 00 42 00 43 give full = 2
        // and n = 2, and the odd byte then adds a third unit, 0x43.
        size_t full = count / 2;
        while (n < full && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
        text->resize(n);
        if (n) std::memcpy(text->data(), bytes, n * 2);  // UTF-16LE on a little-endian machine
        // The odd byte is kept only when no zero unit ended the scan first and that byte is not
        // zero itself.
        if (n == full && (count & 1) && bytes[count - 1] != 0) text->push_back(wchar_t(bytes[count - 1]));
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    // Counts the bytes consumed from data_; every successful read keeps it at or below size_.
    size_t pos_ = 0;
};

// Appends tagged elements, in the layout BodyReader accepts, to a vector that the caller owns.
class BodyWriter {
public:
    explicit BodyWriter(std::vector<uint8_t>* out) : out_(out) {}

    void Int(int32_t value) {
        uint32_t v = uint32_t(value);
        uint8_t* p = Grow(5);
        p[0] = kTagInt;
        p[1] = uint8_t(v >> 24);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 8);
        p[4] = uint8_t(v);
    }
    void Blob(const uint8_t* bytes, size_t count) {
        out_->push_back(kTagBlob);
        // The count is written as its own integer element, so a blob takes 6 bytes plus its data.
        Int(int32_t(uint32_t(count)));
        if (count) std::memcpy(Grow(count), bytes, count);
    }
    void String(const wchar_t* text, size_t units) {
        out_->push_back(kTagString);
        // Example: "ab" becomes the string tag, int 2, the blob tag, int 4 and then 4 bytes, 16
        // bytes in all.
        Int(int32_t(uint32_t(units)));
        Blob(reinterpret_cast<const uint8_t*>(text), units * 2);  // UTF-16LE on a little-endian machine
    }
    void String(std::wstring_view text) { String(text.data(), text.size()); }

private:
    // resize may move the buffer, so the returned pointer holds only until the next append.
    uint8_t* Grow(size_t count) {
        size_t at = out_->size();
        out_->resize(at + count);
        return out_->data() + at;
    }

    std::vector<uint8_t>* out_;
};

// Counts the whole two-byte units before the first zero unit; an odd trailing byte is not counted,
// as it is in ReadString.
size_t TextUnits(const ConfigBytes& data) {
    size_t n = 0, full = data.size() / 2;
    while (n < full && (data[2 * n] | data[2 * n + 1]) != 0) ++n;
    return n;
}

// Null when either the section or the key is absent.
const ConfigValue* Find(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key) {
    auto s = sections.find(section);
    if (s == sections.end()) return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

// The entry for name, created when missing.
template <class Map>
typename Map::mapped_type& Slot(Map& map, std::wstring_view name) {
    // lower_bound gives both the match test and the insertion hint, so a missing name costs one
    // search.
    auto at = map.lower_bound(name);
    if (at != map.end() && at->first == name) return at->second;
    return map.emplace_hint(at, std::wstring(name), typename Map::mapped_type())->second;
}

// Four bytes in native order, unlike the big-endian integers inside the body.
void SetIntData(ConfigBytes& data, int32_t value) {
    data.resize(4);
    std::memcpy(data.data(), &value, 4);  // little-endian machine
}

// Adds one zero unit after the text: 3 units give 8 bytes, the last two zero, and ConfigDataText
// stops there.
void SetTextData(ConfigBytes& data, const wchar_t* text, size_t units) {
    data.assign(units * 2 + 2, 0);
    if (units) std::memcpy(data.data(), text, units * 2);
}

// Creates the section and the key as needed and sets the type and changed flag. The data is left
// for the caller to replace.
ConfigValue& Store(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key, ConfigValueType type,
                   bool changed) {
    ConfigValue& v = Slot(Slot(sections, section), key);
    v.type = type;
    v.changed = changed;
    return v;
}

}  // namespace

// A code outside the switch falls through to the generic text after it.
const wchar_t* ConfigErrorText(ConfigError error) {
    switch (error) {
    case kConfigOk:
        return L"valid";
    case kConfigCannotCreate:
        return L"the file does not exist and cannot be created";
    case kConfigCannotOpen:
        return L"the file cannot be opened";
    case kConfigCannotRead:
        return L"the file cannot be read";
    case kConfigTooShort:
        return L"the file is shorter than its header";
    case kConfigBadMagic:
        return L"bad magic (not a configuration file)";
    case kConfigBadMode:
        return L"bad mode byte";
    case kConfigBadVersion:
        return L"unsupported version";
    case kConfigBadLength:
        return L"bad body length (beyond the file, over 1 MiB or not a multiple of 8)";
    case kConfigBadDigest:
        return L"digest mismatch (the body was altered or damaged)";
    case kConfigBadBody:
        return L"malformed body";
    case kConfigNoMemory:
        return L"not enough memory to read the file";
    }
    return L"unknown error";
}

// The version is written most significant byte first, which is how CheckConfigHeader's
// ReadBigEndian reads it back.
void EncodeConfigHeader(const uint8_t digest[16], uint8_t header[kConfigHeaderSize]) {
    std::memcpy(header, kConfigMagic, 8);
    std::memcpy(header + 8, digest, 16);
    header[24] = kMode;
    header[25] = uint8_t(kVersion >> 24);
    header[26] = uint8_t(kVersion >> 16);
    header[27] = uint8_t(kVersion >> 8);
    header[28] = uint8_t(kVersion);
}

// The digest bytes, 8 to 23, are not looked at here; CheckConfigBody compares them.
ConfigError CheckConfigHeader(const uint8_t header[kConfigHeaderSize]) {
    if (std::memcmp(header, kConfigMagic, 8) != 0) return kConfigBadMagic;
    if (header[24] != kMode) return kConfigBadMode;
    if (ReadBigEndian(header + 25) != kVersion) return kConfigBadVersion;
    return kConfigOk;
}

ConfigError CheckConfigBody(const uint8_t header[kConfigHeaderSize], const uint8_t* body, size_t length) {
    // Example: a length of 40 passes and is digested, while 41, or 1 MiB plus 8, gives
    // kConfigBadLength.
    if (length % 8 != 0 || length > kConfigMaxBodyBytes) return kConfigBadLength;
    if (length == 0) return kConfigOk;
    uint8_t digest[16] = {};
    Md5Digest(body, length, digest);
    return std::memcmp(digest, header + 8, 16) == 0 ? kConfigOk : kConfigBadDigest;
}

// Reads the section count, then for each section its name and value count, then for each value its
// key, type and payload. Empty names fail, and a count of zero or less runs no loop. Bytes after
// the last section, such as the padding, are never read.
bool ParseConfigBody(const uint8_t* body, size_t length, ConfigSectionMap* sections) {
    BodyReader in(body, length);
    int32_t sectionCount = 0;
    if (!in.ReadInt(&sectionCount)) return false;
    std::wstring section, key, text;
    for (int32_t s = 0; s < sectionCount; ++s) {
        int32_t valueCount = 0;
        if (!in.ReadString(&section) || section.empty() || !in.ReadInt(&valueCount)) return false;
        for (int32_t k = 0; k < valueCount; ++k) {
            int32_t type = 0, number = 0;
            const uint8_t* bytes = nullptr;
            size_t count = 0;
            if (!in.ReadString(&key) || key.empty() || !in.ReadInt(&type)) return false;
            switch (type) {
            case kConfigNone:
                // A none type has no payload; the key is left out of the map.
                continue;  // stores nothing
            case kConfigInt:
                if (!in.ReadInt(&number)) return false;
                SetIntData(Store(*sections, section, key, kConfigInt, false).data, number);
                break;
            case kConfigString:
                if (!in.ReadString(&text)) return false;
                // ReadString has already cut the text at its first zero unit, and SetTextData
                // gives it a fresh zero terminator.
                SetTextData(Store(*sections, section, key, kConfigString, false).data, text.data(), text.size());
                break;
            case kConfigBinary:
                if (!in.ReadBlob(&bytes, &count)) return false;
                Store(*sections, section, key, kConfigBinary, false).data.assign(bytes, bytes + count);
                break;
            default:
                return false;
            }
        }
    }
    return true;
}

// Sections and keys are written in the maps' iteration order. The padding brings the size to the
// next multiple of 8 that is above it: 45 bytes become 48, and 40 become 48.
bool EncodeConfigBody(const ConfigSectionMap& sections, std::vector<uint8_t>* body) {
    body->clear();
    BodyWriter out(body);
    out.Int(int32_t(sections.size()));
    for (const auto& [name, keys] : sections) {
        out.String(name);
        out.Int(int32_t(keys.size()));
        for (const auto& [key, value] : keys) {
            out.String(key);
            out.Int(value.type);
            switch (value.type) {
            case kConfigNone:
                break;
            case kConfigInt: {
                int32_t v = 0;
                // Int data of any size but four is written as 0.
                if (value.data.size() == 4) std::memcpy(&v, value.data.data(), 4);
                out.Int(v);
                break;
            }
            case kConfigString:
                // Only the text before the first zero unit is written, without its terminator.
                out.String(reinterpret_cast<const wchar_t*>(value.data.data()), TextUnits(value.data));
                break;
            case kConfigBinary:
                out.Blob(value.data.data(), value.data.size());
                break;
            default:
                return false;  // the store never makes one
            }
        }
    }
    // Always 1 to 8 zero bytes of padding, never 0.
    body->resize(body->size() + 8 - body->size() % 8, 0);
    return true;
}

bool EncodeConfigFile(const ConfigSectionMap& sections, std::vector<uint8_t>* file) {
    std::vector<uint8_t> body;
    // A file no reader would accept is never written.
    if (!EncodeConfigBody(sections, &body) || body.size() > kConfigMaxBodyBytes) return false;
    uint8_t digest[16] = {};
    Md5Digest(body.data(), body.size(), digest);
    // Leaves room for the header and the length, and the body is appended after them.
    file->resize(kConfigBodyOffset);
    EncodeConfigHeader(digest, file->data());
    uint32_t length = uint32_t(body.size());
    // The length goes least significant byte first: 48 becomes 30 00 00 00.
    for (size_t i = 0; i < kConfigLengthSize; ++i) (*file)[kConfigHeaderSize + i] = uint8_t(length >> (8 * i));
    file->insert(file->end(), body.begin(), body.end());
    return true;
}

ConfigBytes ConfigIntData(int32_t value) {
    ConfigBytes data;
    SetIntData(data, value);
    return data;
}

ConfigBytes ConfigStringData(const std::wstring& text) {
    ConfigBytes data;
    SetTextData(data, text.data(), text.size());
    return data;
}

// Empty data, and data that starts with a zero unit, both give an empty string.
std::wstring ConfigDataText(const ConfigBytes& data) {
    std::wstring text(TextUnits(data), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
    return text;
}

int32_t ConfigGetInt(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     int32_t defaultValue) {
    const ConfigValue* v = Find(sections, section, key);
    if (!v) return defaultValue;
    if (v->type == kConfigString) {
        // Leading ASCII digits only, kept modulo 2^32; no digit gives 0.
        uint32_t n = 0;
        // Example: "42abc" gives 42, and "-5" gives 0 because the minus sign ends the scan at
        // once.
        for (wchar_t c : ConfigDataText(v->data)) {
            if (c < L'0' || c > L'9') break;
            n = n * 10 + uint32_t(c - L'0');
        }
        return int32_t(n);
    }
    // Int data of another size, and binary or none values, give the default.
    if (v->type == kConfigInt && v->data.size() == 4) {
        int32_t n = 0;
        std::memcpy(&n, v->data.data(), 4);
        return n;
    }
    return defaultValue;
}

bool ConfigSetInt(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key, int32_t value) {
    if (section.empty() || key.empty()) return false;
    // value - 1 can never equal value, so a missing value always counts as different.
    int32_t differentDefault = int32_t(uint32_t(value) - 1);
    // A string that holds the same digits also reads as equal, so setting 5 over the string "5"
    // leaves the string and its changed flag in place.
    if (ConfigGetInt(sections, section, key, differentDefault) != value)
        SetIntData(Store(sections, section, key, kConfigInt, true).data, value);
    return true;
}

std::wstring ConfigGetString(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                             const std::wstring& defaultValue) {
    const ConfigValue* v = Find(sections, section, key);
    // A present value of another type also yields the default.
    if (!v || v->type != kConfigString) return defaultValue;
    return ConfigDataText(v->data);
}

bool ConfigSetString(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     const std::wstring& value) {
    if (section.empty() || key.empty()) return false;
    // The appended backslash makes a default that cannot equal value, so a missing or non-string
    // value is always written.
    if (ConfigGetString(sections, section, key, value + L"\\") != value)
        SetTextData(Store(sections, section, key, kConfigString, true).data, value.data(), value.size());
    return true;
}

bool ConfigGetBinary(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     std::vector<uint8_t>& bytes) {
    // A missing value leaves bytes untouched, a value of another type clears them, and both return
    // false.
    const ConfigValue* v = Find(sections, section, key);
    if (!v) return false;
    if (v->type != kConfigBinary) {
        bytes.clear();
        return false;
    }
    bytes.assign(v->data.begin(), v->data.end());
    return true;
}

void ConfigSetBinary(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     const std::vector<uint8_t>& bytes) {
    if (section.empty() || key.empty()) return;
    const ConfigValue* v = Find(sections, section, key);
    // An identical binary value is left alone, so its changed flag keeps its old state; empty
    // section or key names are ignored without a result.
    if (!v || v->type != kConfigBinary || v->data != bytes)
        Store(sections, section, key, kConfigBinary, true).data = bytes;
}
