#include "config/ConfigFormat.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include "base/Md5.h"

const uint8_t kConfigMagic[8] = {'D', 'r', 'a', 'v', 'i', 'k', 0, 0};

namespace {

enum : uint8_t { kTagInt = 0x01, kTagString = 0x02, kTagBlob = 0x03 };
constexpr uint8_t kMode = 0;
constexpr uint32_t kVersion = 1;

uint32_t ReadBigEndian(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Reads tagged elements. Every read first checks what remains (size - pos, which
// cannot wrap since pos never passes size), so no count from the file can move
// a read outside the body.
class BodyReader {
public:
    BodyReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool ReadInt(int32_t* value) {
        if (size_ - pos_ < 5 || data_[pos_] != kTagInt) return false;
        *value = int32_t(ReadBigEndian(data_ + pos_ + 1));
        pos_ += 5;
        return true;
    }

    bool ReadBlob(const uint8_t** bytes, size_t* count) {
        if (size_ - pos_ < 1 || data_[pos_] != kTagBlob) return false;
        ++pos_;
        int32_t n = 0;
        if (!ReadInt(&n)) return false;
        *bytes = data_ + pos_;
        *count = 0;
        if (n <= 0) return true;  // zero or negative: an empty blob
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
        size_t full = count / 2;
        while (n < full && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
        text->resize(n);
        if (n) std::memcpy(text->data(), bytes, n * 2);  // UTF-16LE on a little-endian machine
        if (n == full && (count & 1) && bytes[count - 1] != 0) text->push_back(wchar_t(bytes[count - 1]));
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Writes elements into a buffer already sized for them (see EncodedSize).
class BodyWriter {
public:
    explicit BodyWriter(uint8_t* out) : p_(out) {}

    void Int(int32_t value) {
        uint32_t v = uint32_t(value);
        p_[0] = kTagInt;
        p_[1] = uint8_t(v >> 24);
        p_[2] = uint8_t(v >> 16);
        p_[3] = uint8_t(v >> 8);
        p_[4] = uint8_t(v);
        p_ += 5;
    }
    void Blob(const uint8_t* bytes, size_t count) {
        *p_++ = kTagBlob;
        Int(int32_t(uint32_t(count)));
        if (count) std::memcpy(p_, bytes, count);
        p_ += count;
    }
    void String(const wchar_t* text, size_t units) {
        *p_++ = kTagString;
        Int(int32_t(uint32_t(units)));
        Blob(reinterpret_cast<const uint8_t*>(text), units * 2);
    }
    void String(std::wstring_view text) { String(text.data(), text.size()); }
    uint8_t* position() const { return p_; }

private:
    uint8_t* p_;
};

constexpr size_t kIntSize = 5;
constexpr size_t BlobSize(size_t bytes) { return 1 + kIntSize + bytes; }
constexpr size_t StringSize(size_t units) { return 1 + kIntSize + BlobSize(units * 2); }

size_t TextUnits(const ConfigBytes& data) {
    size_t n = 0, full = data.size() / 2;
    while (n < full && (data[2 * n] | data[2 * n + 1]) != 0) ++n;
    return n;
}

const ConfigValue* Find(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key) {
    auto s = sections.find(section);
    if (s == sections.end()) return nullptr;
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

// The entry for name, created (in the map's own memory) when missing. hint is
// where a new entry probably goes; a wrong hint only costs a search.
template <class Map>
typename Map::mapped_type& Slot(Map& map, std::wstring_view name, typename Map::iterator hint) {
    if (hint != map.begin()) {
        auto before = std::prev(hint);
        if (before->first == name) return before->second;
    }
    return map.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple())
        ->second;
}

template <class Map>
typename Map::mapped_type& Slot(Map& map, std::wstring_view name) {
    auto at = map.lower_bound(name);
    if (at != map.end() && at->first == name) return at->second;
    return map.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple())
        ->second;
}

void SetIntData(ConfigBytes& data, int32_t value) {
    data.resize(4);
    std::memcpy(data.data(), &value, 4);  // little-endian machine
}

void SetTextData(ConfigBytes& data, const wchar_t* text, size_t units) {
    data.assign(units * 2 + 2, 0);
    if (units) std::memcpy(data.data(), text, units * 2);
}

ConfigValue& Store(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                   ConfigValueType type) {
    ConfigValue& v = Slot(Slot(sections, section), key);
    v.type = type;
    v.changed = true;
    return v;
}

}  // namespace

const wchar_t* ConfigErrorText(ConfigError error) {
    switch (error) {
    case kConfigOk: return L"valid";
    case kConfigCannotCreate: return L"the file does not exist and cannot be created";
    case kConfigCannotOpen: return L"the file cannot be opened";
    case kConfigCannotRead: return L"the file cannot be read";
    case kConfigTooShort: return L"the file is shorter than its header";
    case kConfigBadMagic: return L"bad magic (not a configuration file)";
    case kConfigBadMode: return L"bad mode byte";
    case kConfigBadVersion: return L"unsupported version";
    case kConfigBadLength: return L"bad body length (beyond the file or not a multiple of 8)";
    case kConfigBadDigest: return L"digest mismatch (the body was altered or damaged)";
    case kConfigBadBody: return L"malformed body";
    }
    return L"unknown error";
}

void EncodeConfigHeader(const uint8_t digest[16], uint8_t header[kConfigHeaderSize]) {
    std::memcpy(header, kConfigMagic, 8);
    std::memcpy(header + 8, digest, 16);
    header[24] = kMode;
    header[25] = uint8_t(kVersion >> 24);
    header[26] = uint8_t(kVersion >> 16);
    header[27] = uint8_t(kVersion >> 8);
    header[28] = uint8_t(kVersion);
}

ConfigError CheckConfigHeader(const uint8_t header[kConfigHeaderSize]) {
    if (std::memcmp(header, kConfigMagic, 8) != 0) return kConfigBadMagic;
    if (header[24] != kMode) return kConfigBadMode;
    if (ReadBigEndian(header + 25) != kVersion) return kConfigBadVersion;
    return kConfigOk;
}

ConfigError CheckConfigBody(const uint8_t header[kConfigHeaderSize], const uint8_t* body, size_t length) {
    if (length % 8 != 0) return kConfigBadLength;
    if (length == 0) return kConfigOk;
    uint8_t digest[16] = {};
    Md5Digest(body, length, digest);
    return std::memcmp(digest, header + 8, 16) == 0 ? kConfigOk : kConfigBadDigest;
}

namespace {

// Walks a body under the reading rules and hands every value to be stored to
// sink(sectionIndex, sectionName, key, type, number, text, bytes, count).
// Returns false at the first malformed element.
template <class Sink>
bool WalkBody(const uint8_t* body, size_t length, Sink&& sink) {
    BodyReader in(body, length);
    int32_t sectionCount = 0;
    if (!in.ReadInt(&sectionCount)) return false;
    std::wstring sectionName, key, text;
    for (int32_t s = 0; s < sectionCount; ++s) {
        int32_t valueCount = 0;
        if (!in.ReadString(&sectionName) || sectionName.empty() || !in.ReadInt(&valueCount)) return false;
        for (int32_t k = 0; k < valueCount; ++k) {
            int32_t type = 0, number = 0;
            const uint8_t* bytes = nullptr;
            size_t count = 0;
            if (!in.ReadString(&key) || key.empty() || !in.ReadInt(&type)) return false;
            switch (type) {
            case kConfigNone: continue;  // stores nothing
            case kConfigInt: if (!in.ReadInt(&number)) return false; break;
            case kConfigString: if (!in.ReadString(&text)) return false; break;
            case kConfigBinary: if (!in.ReadBlob(&bytes, &count)) return false; break;
            default: return false;
            }
            sink(s, sectionName, key, ConfigValueType(type), number, text, bytes, count);
        }
    }
    return true;
}

}  // namespace

bool ParseConfigBody(const uint8_t* body, size_t length, ConfigSectionMap* sections) {
    ConfigKeyMap* keys = nullptr;  // a section exists only once it holds a value
    int32_t current = -1;
    return WalkBody(body, length, [&](int32_t s, const std::wstring& sectionName, const std::wstring& key,
                                      ConfigValueType type, int32_t number, const std::wstring& text,
                                      const uint8_t* bytes, size_t count) {
        if (s != current) {
            keys = &Slot(*sections, sectionName, sections->end());
            current = s;
        }
        // Files are written in order, so the end is the right place for a new key;
        // a later duplicate overwrites the earlier value.
        ConfigValue& value = Slot(*keys, key, keys->end());
        value.type = type;
        value.changed = false;
        if (type == kConfigInt)
            SetIntData(value.data, number);
        else if (type == kConfigString)
            SetTextData(value.data, text.data(), text.size());
        else
            value.data.assign(bytes, bytes + count);
    });
}

bool EncodeConfigBody(const ConfigSectionMap& sections, std::vector<uint8_t>* body) {
    size_t size = kIntSize;
    for (const auto& [name, keys] : sections) {
        size += StringSize(name.size()) + kIntSize;
        for (const auto& [key, value] : keys) {
            size += StringSize(key.size()) + kIntSize;
            switch (value.type) {
            case kConfigNone: break;
            case kConfigInt: size += kIntSize; break;
            case kConfigString: size += StringSize(TextUnits(value.data)); break;
            case kConfigBinary: size += BlobSize(value.data.size()); break;
            default: return false;  // the store never makes one
            }
        }
    }
    // Always 1 to 8 zero bytes of padding, never 0.
    body->assign(size + 8 - size % 8, 0);
    BodyWriter out(body->data());
    out.Int(int32_t(sections.size()));
    for (const auto& [name, keys] : sections) {
        out.String(name);
        out.Int(int32_t(keys.size()));
        for (const auto& [key, value] : keys) {
            out.String(key);
            out.Int(value.type);
            switch (value.type) {
            case kConfigInt: {
                int32_t v = 0;
                if (value.data.size() == 4) std::memcpy(&v, value.data.data(), 4);
                out.Int(v);
                break;
            }
            case kConfigString:
                out.String(reinterpret_cast<const wchar_t*>(value.data.data()), TextUnits(value.data));
                break;
            case kConfigBinary:
                out.Blob(value.data.data(), value.data.size());
                break;
            default:
                break;
            }
        }
    }
    return out.position() == body->data() + size;
}

bool EncodeConfigFile(const ConfigSectionMap& sections, std::vector<uint8_t>* file) {
    std::vector<uint8_t> body;
    if (!EncodeConfigBody(sections, &body)) return false;
    EncodeConfigFile(body, file);
    return true;
}

void EncodeConfigFile(const std::vector<uint8_t>& body, std::vector<uint8_t>* file) {
    uint8_t digest[16] = {};
    Md5Digest(body.data(), body.size(), digest);
    file->resize(kConfigBodyOffset + body.size());
    EncodeConfigHeader(digest, file->data());
    uint32_t length = uint32_t(body.size());
    for (int i = 0; i < 4; ++i) (*file)[kConfigHeaderSize + i] = uint8_t(length >> (8 * i));
    if (!body.empty()) std::memcpy(file->data() + kConfigBodyOffset, body.data(), body.size());
}

uint32_t ConfigFlatTable::AddText(std::wstring_view text) {
    uint32_t offset = uint32_t(text_.size());
    text_.insert(text_.end(), text.begin(), text.end());
    return offset;
}

bool ConfigFlatTable::Parse(const uint8_t* body, size_t length) {
    entries_.clear();
    text_.clear();
    searchable_ = 0;
    // Every name and text comes from the body, so half its size holds them all.
    text_.reserve(length / 2 + 64);
    entries_.reserve(length / 32);
    int32_t current = -1;
    uint32_t section = 0, sectionUnits = 0;
    bool ok = WalkBody(body, length, [&](int32_t s, const std::wstring& sectionName, const std::wstring& key,
                                         ConfigValueType type, int32_t number, const std::wstring& text,
                                         const uint8_t* bytes, size_t count) {
        if (s != current) {
            section = AddText(sectionName);
            sectionUnits = uint32_t(sectionName.size());
            current = s;
        }
        Entry e = {section, sectionUnits, AddText(key), uint32_t(key.size()), type, number, 0, 0, bytes, count};
        if (type == kConfigString) {
            e.text = AddText(text);
            e.textUnits = uint32_t(text.size());
        }
        entries_.push_back(e);
    });
    Normalize();
    return ok;
}

// Orders the entries by section and key and keeps only the last of equal ones,
// as storing them one after the other into a map would.
void ConfigFlatTable::Normalize() {
    auto less = [this](const Entry& a, const Entry& b) {
        int c = Text(a.section, a.sectionUnits).compare(Text(b.section, b.sectionUnits));
        return c != 0 ? c < 0 : Text(a.key, a.keyUnits) < Text(b.key, b.keyUnits);
    };
    bool strictlyOrdered = true;
    for (size_t i = 1; i < entries_.size() && strictlyOrdered; ++i)
        strictlyOrdered = less(entries_[i - 1], entries_[i]);
    if (!strictlyOrdered) {
        std::stable_sort(entries_.begin(), entries_.end(), less);
        size_t kept = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            bool supersededByNext = i + 1 < entries_.size() && !less(entries_[i], entries_[i + 1]);
            if (!supersededByNext) entries_[kept++] = entries_[i];
        }
        entries_.resize(kept);
    }
    searchable_ = entries_.size();
}

ConfigFlatTable::Entry* ConfigFlatTable::Find(std::wstring_view section, std::wstring_view key) {
    auto end = entries_.begin() + ptrdiff_t(searchable_);
    auto at = std::lower_bound(entries_.begin(), end, 0, [&](const Entry& e, int) {
        int c = Text(e.section, e.sectionUnits).compare(section);
        return c != 0 ? c < 0 : Text(e.key, e.keyUnits) < key;
    });
    if (at == end || Text(at->section, at->sectionUnits) != section || Text(at->key, at->keyUnits) != key)
        return nullptr;
    return &*at;
}

ConfigFlatTable::Entry& ConfigFlatTable::Add(std::wstring_view section, std::wstring_view key) {
    Entry e = {AddText(section), uint32_t(section.size()), AddText(key), uint32_t(key.size()), kConfigNone, 0, 0, 0,
               nullptr, 0};
    entries_.push_back(e);
    return entries_.back();
}

void ConfigFlatTable::SetInt(std::wstring_view section, std::wstring_view key, int32_t value) {
    if (section.empty() || key.empty()) return;
    Entry* e = Find(section, key);
    if (e && e->type == kConfigString) {
        // GetInt of a string value: its leading digits, modulo 2^32.
        uint32_t n = 0;
        for (wchar_t c : Text(e->text, e->textUnits)) {
            if (c < L'0' || c > L'9') break;
            n = n * 10 + uint32_t(c - L'0');
        }
        if (int32_t(n) == value) return;
    } else if (e && e->type == kConfigInt && e->number == value) {
        return;
    }
    if (!e) e = &Add(section, key);
    e->type = kConfigInt;
    e->number = value;
}

void ConfigFlatTable::SetString(std::wstring_view section, std::wstring_view key, std::wstring_view text) {
    if (section.empty() || key.empty()) return;
    Entry* e = Find(section, key);
    if (e && e->type == kConfigString && Text(e->text, e->textUnits) == text) return;
    uint32_t offset = AddText(text);  // before taking a reference that Add may move
    if (!e) e = &Add(section, key);
    e->type = kConfigString;
    e->text = offset;
    e->textUnits = uint32_t(text.size());
}

void ConfigFlatTable::SetBinary(std::wstring_view section, std::wstring_view key, const uint8_t* bytes, size_t count) {
    if (section.empty() || key.empty()) return;
    Entry* e = Find(section, key);
    if (e && e->type == kConfigBinary && e->count == count && (count == 0 || std::memcmp(e->bytes, bytes, count) == 0))
        return;
    if (!e) e = &Add(section, key);
    e->type = kConfigBinary;
    e->bytes = bytes;
    e->count = count;
}

bool ConfigFlatTable::Encode(std::vector<uint8_t>* body) {
    Normalize();
    auto sameSection = [this](const Entry& a, const Entry& b) {
        return Text(a.section, a.sectionUnits) == Text(b.section, b.sectionUnits);
    };
    size_t size = kIntSize;
    int32_t sections = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (i == 0 || !sameSection(entries_[i - 1], e)) {
            ++sections;
            size += StringSize(e.sectionUnits) + kIntSize;
        }
        size += StringSize(e.keyUnits) + kIntSize;
        switch (e.type) {
        case kConfigInt: size += kIntSize; break;
        case kConfigString: size += StringSize(e.textUnits); break;
        case kConfigBinary: size += BlobSize(e.count); break;
        default: return false;
        }
    }
    body->assign(size + 8 - size % 8, 0);
    BodyWriter out(body->data());
    out.Int(sections);
    for (size_t i = 0; i < entries_.size();) {
        size_t end = i + 1;
        while (end < entries_.size() && sameSection(entries_[i], entries_[end])) ++end;
        out.String(Text(entries_[i].section, entries_[i].sectionUnits));
        out.Int(int32_t(end - i));
        for (; i < end; ++i) {
            const Entry& e = entries_[i];
            out.String(Text(e.key, e.keyUnits));
            out.Int(e.type);
            if (e.type == kConfigInt)
                out.Int(e.number);
            else if (e.type == kConfigString)
                out.String(Text(e.text, e.textUnits));
            else
                out.Blob(e.bytes, e.count);
        }
    }
    return out.position() == body->data() + size;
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
        for (wchar_t c : ConfigDataText(v->data)) {
            if (c < L'0' || c > L'9') break;
            n = n * 10 + uint32_t(c - L'0');
        }
        return int32_t(n);
    }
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
    if (ConfigGetInt(sections, section, key, differentDefault) != value)
        SetIntData(Store(sections, section, key, kConfigInt).data, value);
    return true;
}

std::wstring ConfigGetString(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                             const std::wstring& defaultValue) {
    const ConfigValue* v = Find(sections, section, key);
    if (!v || v->type != kConfigString) return defaultValue;
    return ConfigDataText(v->data);
}

bool ConfigSetString(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     const std::wstring& value) {
    if (section.empty() || key.empty()) return false;
    if (ConfigGetString(sections, section, key, value + L"\\") != value)
        SetTextData(Store(sections, section, key, kConfigString).data, value.data(), value.size());
    return true;
}

bool ConfigGetBinary(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     std::vector<uint8_t>& bytes) {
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
    if (!v || v->type != kConfigBinary || !std::equal(v->data.begin(), v->data.end(), bytes.begin(), bytes.end()))
        Store(sections, section, key, kConfigBinary).data.assign(bytes.begin(), bytes.end());
}
