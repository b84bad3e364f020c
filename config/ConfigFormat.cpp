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
    BodyReader(const uint8_t* data, size_t size, size_t pos = 0) : data_(data), size_(size), pos_(pos < size ? pos : size) {}
    size_t position() const { return pos_; }

    const uint8_t* here() const { return data_ + pos_; }
    size_t remaining() const { return size_ - pos_; }
    void Skip(size_t count) { pos_ += count < size_ - pos_ ? count : size_ - pos_; }

    bool ReadTag(uint8_t tag) {
        if (size_ - pos_ < 1 || data_[pos_] != tag) return false;
        ++pos_;
        return true;
    }

    bool ReadInt(int32_t* value) {
        if (size_ - pos_ < 5 || data_[pos_] != kTagInt) return false;
        *value = int32_t(ReadBigEndian(data_ + pos_ + 1));
        pos_ += 5;
        return true;
    }

    // canonical, when given, is cleared unless the element is exactly as the
    // encoder writes the value read.
    bool ReadBlob(const uint8_t** bytes, size_t* count, bool* canonical = nullptr) {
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
            if (uint32_t(uint32_t(pos_) + uint32_t(n)) > size_) return false;
            if (n < 0 && canonical) *canonical = false;
            return true;
        }
        if (size_t(uint32_t(n)) > size_ - pos_) return false;
        *count = size_t(uint32_t(n));
        pos_ += *count;
        return true;
    }

    // The unit count before the text is not used: the blob's bytes are the text,
    // up to the first zero unit; an odd last byte is a unit with a zero high byte.
    bool ReadString(std::wstring* text, bool* canonical = nullptr) {
        if (size_ - pos_ < 1 || data_[pos_] != kTagString) return false;
        ++pos_;
        int32_t units = 0;
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        if (!ReadInt(&units) || !ReadBlob(&bytes, &count, canonical)) return false;
        size_t n = 0;
        size_t full = count / 2;
        while (n < full && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
        text->resize(n);
        if (n) std::memcpy(text->data(), bytes, n * 2);  // UTF-16LE on a little-endian machine
        if (n == full && (count & 1) && bytes[count - 1] != 0) text->push_back(wchar_t(bytes[count - 1]));
        if (canonical && (units < 0 || size_t(units) != n || count != n * 2)) *canonical = false;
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
    void Raw(const uint8_t* bytes, size_t count) {
        std::memcpy(p_, bytes, count);
        p_ += count;
    }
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

size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t length) {
    size_t n = 0;
    for (; length - n >= 8; n += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) break;
    }
    while (n < length && a[n] == b[n]) ++n;
    return n;
}

void ConfigBodyDigest::Compute(const uint8_t* body, size_t length, const ConfigBodyDigest* previous,
                               const uint8_t* previousBody, size_t previousLength) {
    // The states of the shared prefix carry over; previous's states cover its whole body.
    size_t resume = 0;
    if (previous && previousBody && !previous->states_.empty()) {
        size_t common = CommonPrefixLength(body, previousBody, std::min(length, previousLength));
        resume = std::min(common / kStride, previous->states_.size() - 1);
        if (previous != this) states_.assign(previous->states_.begin(), previous->states_.begin() + ptrdiff_t(resume) + 1);
        else states_.resize(resume + 1);
    } else {
        states_.assign(1, KvMd5());
    }
    KvMd5 md5 = states_.back();
    size_t at = resume * kStride;
    for (; length - at >= kStride; at += kStride) {
        md5.Update(body + at, kStride);
        states_.push_back(md5);
    }
    md5.Update(body + at, length - at);
    md5.Final(digest_);
}

namespace {

// Reads count values from in under the reading rules and hands every value to
// be stored to sink(key, type, number, text, bytes, count). Returns false at the
// first malformed element.
template <class Sink>
bool WalkValues(BodyReader& in, int32_t valueCount, std::wstring& key, std::wstring& text, Sink&& sink) {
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
        sink(key, ConfigValueType(type), number, text, bytes, count);
    }
    return true;
}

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
        bool ok = WalkValues(in, valueCount, key, text, [&](const std::wstring& k, ConfigValueType type, int32_t number,
                                                           const std::wstring& t, const uint8_t* bytes, size_t count) {
            sink(s, sectionName, k, type, number, t, bytes, count);
        });
        if (!ok) return false;
    }
    return true;
}

// A name or text as the encoder writes it: its UTF-16LE units, none of them zero.
struct RawText {
    const uint8_t* bytes = nullptr;
    size_t units = 0;

    wchar_t Unit(size_t i) const { return wchar_t(bytes[2 * i] | bytes[2 * i + 1] << 8); }
    std::wstring Wide() const {
        std::wstring text(units, L'\0');
        if (units) std::memcpy(text.data(), bytes, units * 2);  // little-endian machine
        return text;
    }
};

// Ordinal by code unit, as the maps order names.
int CompareText(RawText a, std::wstring_view b) {
    size_t n = std::min(a.units, b.size());
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = a.Unit(i), y = b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return a.units < b.size() ? -1 : a.units > b.size() ? 1 : 0;
}

int CompareText(RawText a, RawText b) {
    // Equal bytes are equal units; the first differing unit decides.
    size_t n = std::min(a.units, b.units);
    size_t i = CommonPrefixLength(a.bytes, b.bytes, n * 2) / 2;
    if (i < n) return a.Unit(i) < b.Unit(i) ? -1 : 1;
    return a.units < b.units ? -1 : a.units > b.units ? 1 : 0;
}

// Whether any of the units is zero; four at a time.
bool HasZeroUnit(const uint8_t* bytes, size_t units) {
    size_t i = 0;
    for (; units - i >= 4; i += 4) {
        uint64_t x;
        std::memcpy(&x, bytes + 2 * i, 8);
        if (((x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull) != 0) return true;
    }
    for (; i < units; ++i)
        if ((bytes[2 * i] | bytes[2 * i + 1]) == 0) return true;
    return false;
}

// A string element exactly as the encoder writes one: the unit count, then a
// blob of twice as many bytes, none of the units zero. Reads nothing else.
bool ReadEncodedText(BodyReader& in, RawText* text) {
    // Tag, count element, blob tag and blob count element, checked in one go.
    const uint8_t* p = in.here();
    size_t left = in.remaining();
    if (left < 12 || p[0] != kTagString || p[1] != kTagInt || p[6] != kTagBlob || p[7] != kTagInt) return false;
    uint32_t units = ReadBigEndian(p + 2), count = ReadBigEndian(p + 8);
    // Both counts are read as signed numbers: negative ones are not the encoder's.
    if (count > 0x7fffffffu || count != uint64_t(units) * 2 || count > left - 12) return false;
    if (HasZeroUnit(p + 12, units)) return false;
    in.Skip(12 + size_t(count));
    *text = {p + 12, units};
    return true;
}

// Walks count values in the encoder's form (keys strictly ascending, types 1 to
// 3, every element as the encoder writes it) and hands each to
// sink(start, end, key, type, number, bytes, count); string values come as
// their UTF-16LE bytes. False at anything else.
template <class Sink>
bool WalkEncodedValues(BodyReader& in, int32_t valueCount, Sink&& sink) {
    RawText previous;
    for (int32_t k = 0; k < valueCount; ++k) {
        size_t start = in.position();
        RawText key, text;
        int32_t type = 0, number = 0;
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        bool canonical = true;
        if (!ReadEncodedText(in, &key) || key.units == 0) return false;
        if (k > 0 && CompareText(previous, key) >= 0) return false;
        if (!in.ReadInt(&type)) return false;
        switch (type) {
        case kConfigInt: if (!in.ReadInt(&number)) return false; break;
        case kConfigString:
            if (!ReadEncodedText(in, &text)) return false;
            bytes = text.bytes;
            count = text.units * 2;
            break;
        case kConfigBinary: if (!in.ReadBlob(&bytes, &count, &canonical) || !canonical) return false; break;
        default: return false;
        }
        sink(start, in.position(), key, type, number, bytes, count);
        previous = key;
    }
    return true;
}

// Walks a body in the encoder's form (at least one section, section names
// strictly ascending, no section without values) and hands each section to
// sink(name, start, valuesStart, valueCount, end), which may stop the walk by
// returning false. False for a body in any other form, or that does not parse.
template <class Sink>
bool WalkEncoderForm(const uint8_t* body, size_t length, Sink&& sink) {
    BodyReader in(body, length);
    int32_t sectionCount = 0;
    if (!in.ReadInt(&sectionCount) || sectionCount < 1) return false;
    RawText previous;
    for (int32_t s = 0; s < sectionCount; ++s) {
        size_t start = in.position();
        RawText name;
        int32_t valueCount = 0;
        if (!ReadEncodedText(in, &name) || name.units == 0) return false;
        if (s > 0 && CompareText(previous, name) >= 0) return false;
        if (!in.ReadInt(&valueCount) || valueCount < 1) return false;
        size_t values = in.position();
        if (!WalkEncodedValues(in, valueCount, [](auto&&...) {})) return false;
        if (!sink(name, start, values, valueCount, in.position())) return false;
        previous = name;
    }
    return true;
}

// Stores one parsed value; files are written in order, so the end is the right
// place for a new key, and a later duplicate overwrites the earlier value.
void StoreParsed(ConfigKeyMap& keys, const std::wstring& key, ConfigValueType type, int32_t number,
                 const std::wstring& text, const uint8_t* bytes, size_t count) {
    ConfigValue& value = Slot(keys, key, keys.end());
    value.type = type;
    value.changed = false;
    if (type == kConfigInt)
        SetIntData(value.data, number);
    else if (type == kConfigString)
        SetTextData(value.data, text.data(), text.size());
    else
        value.data.assign(bytes, bytes + count);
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
        StoreParsed(*keys, key, type, number, text, bytes, count);
    });
}

bool IndexConfigBody(const uint8_t* body, size_t length, std::vector<ConfigSectionSpan>* spans, bool* encoderForm) {
    spans->clear();
    bool own = WalkEncoderForm(body, length, [&](RawText name, size_t start, size_t values, int32_t count, size_t end) {
        spans->push_back({name.Wide(), values, count, start, end});
        return true;
    });
    if (encoderForm) *encoderForm = own;
    if (own) return true;  // strictly ordered: already by name
    spans->clear();
    BodyReader in(body, length);
    int32_t sectionCount = 0;
    if (!in.ReadInt(&sectionCount)) return false;
    std::wstring name, key, text;
    for (int32_t s = 0; s < sectionCount; ++s) {
        int32_t valueCount = 0;
        size_t start = in.position();
        if (!in.ReadString(&name) || name.empty() || !in.ReadInt(&valueCount)) return false;
        size_t offset = in.position();
        bool stores = false;
        if (!WalkValues(in, valueCount, key, text, [&](auto&&...) { stores = true; })) return false;
        if (stores) spans->push_back({name, offset, valueCount, start, in.position()});
    }
    // By name; sections of one name keep their file order, as later ones overwrite.
    std::stable_sort(spans->begin(), spans->end(),
                     [](const ConfigSectionSpan& a, const ConfigSectionSpan& b) { return a.name < b.name; });
    return true;
}

void ParseConfigSection(const uint8_t* body, size_t length, const ConfigSectionSpan& span,
                        ConfigSectionMap* sections) {
    BodyReader in(body, length, span.offset);
    std::wstring key, text;
    ConfigKeyMap* keys = nullptr;
    WalkValues(in, span.valueCount, key, text, [&](const std::wstring& k, ConfigValueType type, int32_t number,
                                                   const std::wstring& t, const uint8_t* bytes, size_t count) {
        if (!keys) keys = &Slot(*sections, span.name);
        StoreParsed(*keys, k, type, number, t, bytes, count);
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

bool ConfigFlatTable::Encode(std::vector<uint8_t>* out, size_t offset) {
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
    out->assign(offset + size + 8 - size % 8, 0);
    uint8_t* body = out->data() + offset;
    BodyWriter writer(body);
    writer.Int(sections);
    for (size_t i = 0; i < entries_.size();) {
        size_t end = i + 1;
        while (end < entries_.size() && sameSection(entries_[i], entries_[end])) ++end;
        writer.String(Text(entries_[i].section, entries_[i].sectionUnits));
        writer.Int(int32_t(end - i));
        for (; i < end; ++i) {
            const Entry& e = entries_[i];
            writer.String(Text(e.key, e.keyUnits));
            writer.Int(e.type);
            if (e.type == kConfigInt)
                writer.Int(e.number);
            else if (e.type == kConfigString)
                writer.String(Text(e.text, e.textUnits));
            else
                writer.Blob(e.bytes, e.count);
        }
    }
    return writer.position() == body + size;
}

namespace {

size_t ChangeSize(const ConfigChange& c) {
    size_t size = StringSize(c.key.size()) + kIntSize;
    switch (c.value->type) {
    case kConfigInt: return size + kIntSize;
    case kConfigString: return size + StringSize(TextUnits(c.value->data));
    default: return size + BlobSize(c.value->data.size());
    }
}

void WriteChange(BodyWriter& out, const ConfigChange& c) {
    out.String(c.key);
    out.Int(c.value->type);
    switch (c.value->type) {
    case kConfigInt: {
        int32_t v = 0;
        if (c.value->data.size() == 4) std::memcpy(&v, c.value->data.data(), 4);
        out.Int(v);
        break;
    }
    case kConfigString:
        out.String(reinterpret_cast<const wchar_t*>(c.value->data.data()), TextUnits(c.value->data));
        break;
    default:
        out.Blob(c.value->data.data(), c.value->data.size());
        break;
    }
}

// Whether the setter for change c leaves the value the file holds as it is;
// a string value comes as its UTF-16LE bytes.
bool ChangeKeepsValue(const ConfigChange& c, int32_t type, int32_t number, const uint8_t* bytes, size_t count) {
    const ConfigBytes& data = c.value->data;
    switch (c.value->type) {
    case kConfigInt: {
        int32_t v = 0;
        if (data.size() == 4) std::memcpy(&v, data.data(), 4);
        if (type == kConfigInt) return number == v;
        if (type != kConfigString) return false;
        uint32_t n = 0;  // GetInt of a string: its leading digits modulo 2^32
        for (size_t i = 0; i + 1 < count; i += 2) {
            wchar_t u = wchar_t(bytes[i] | bytes[i + 1] << 8);
            if (u < L'0' || u > L'9') break;
            n = n * 10 + uint32_t(u - L'0');
        }
        return int32_t(n) == v;
    }
    case kConfigString:
        return type == kConfigString && count == TextUnits(data) * 2 &&
               (count == 0 || std::memcmp(bytes, data.data(), count) == 0);
    default:
        return type == kConfigBinary && count == data.size() && (count == 0 || std::memcmp(bytes, data.data(), count) == 0);
    }
}

void PutInt(uint8_t* p, int32_t value) { BodyWriter(p).Int(value); }

}  // namespace

bool SpliceConfigBody(const uint8_t* body, size_t length, const std::vector<ConfigChange>& changes,
                      ConfigImageBytes* out, size_t offset, const std::vector<ConfigSectionSpan>* layout,
                      std::vector<ConfigSectionSpan>* outLayout) {
    size_t extra = 0;
    for (const ConfigChange& c : changes) {
        if (c.section.empty() || c.key.empty()) return false;
        if (c.value->type < kConfigInt || c.value->type > kConfigBinary) return false;
        extra += StringSize(c.section.size()) + kIntSize + ChangeSize(c);
    }
    int32_t sectionCount = 0;
    if (!BodyReader(body, length).ReadInt(&sectionCount) || sectionCount < 1) return false;
    if (layout && layout->size() != size_t(sectionCount)) return false;
    // Room for everything: the sections as they are, every change as a new
    // value in a new section, and the padding.
    out->resize(offset + length + extra + 8);
    uint8_t* const begin = out->data() + offset;
    BodyWriter writer(begin + kIntSize);
    std::vector<ConfigSectionSpan> written;
    size_t next = 0;  // the first change not written yet
    auto record = [&](std::wstring_view name, uint8_t* start, uint8_t* values, int32_t count) {
        written.push_back({std::wstring(name), size_t(values - begin), count, size_t(start - begin),
                           size_t(writer.position() - begin)});
    };
    // Changes of sections the file doesn't hold, before name (all of them without one).
    auto newSections = [&](const std::wstring* name) {
        while (next < changes.size() && (!name || changes[next].section < *name)) {
            std::wstring_view section = changes[next].section;
            size_t end = next;
            while (end < changes.size() && changes[end].section == section) ++end;
            int32_t count = int32_t(end - next);
            uint8_t* start = writer.position();
            writer.String(section);
            writer.Int(count);
            uint8_t* values = writer.position();
            for (; next < end; ++next) WriteChange(writer, changes[next]);
            record(section, start, values, count);
        }
    };
    auto sectionChanged = [&](const std::wstring& name) {
        return next < changes.size() && changes[next].section == name;
    };
    // One section of the body with its changes merged in, key by key.
    auto spliceSection = [&](const std::wstring& name, size_t start, size_t values, int32_t valueCount) {
        uint8_t* at = writer.position();
        writer.Raw(body + start, values - start);
        uint8_t* countAt = writer.position() - kIntSize;
        uint8_t* valuesOut = writer.position();
        int32_t count = 0;
        auto mine = [&] { return next < changes.size() && changes[next].section == name; };
        BodyReader in(body, length, values);
        bool ok = WalkEncodedValues(in, valueCount, [&](size_t from, size_t to, RawText key, int32_t type,
                                                        int32_t number, const uint8_t* bytes, size_t n) {
            for (; mine() && CompareText(key, changes[next].key) > 0; ++next, ++count) WriteChange(writer, changes[next]);
            if (mine() && CompareText(key, changes[next].key) == 0) {
                if (ChangeKeepsValue(changes[next], type, number, bytes, n))
                    writer.Raw(body + from, to - from);
                else
                    WriteChange(writer, changes[next]);
                ++next;
            } else {
                writer.Raw(body + from, to - from);
            }
            ++count;
        });
        for (; mine(); ++next, ++count) WriteChange(writer, changes[next]);
        PutInt(countAt, count);
        record(name, at, valuesOut, count);
        return ok;
    };
    auto copySection = [&](const std::wstring& name, size_t start, size_t values, int32_t valueCount, size_t end) {
        uint8_t* at = writer.position();
        writer.Raw(body + start, end - start);
        record(name, at, at + (values - start), valueCount);
    };
    if (layout) {
        // The body's sections are known: only those with changes are walked.
        for (const ConfigSectionSpan& span : *layout) {
            newSections(&span.name);
            if (!sectionChanged(span.name))
                copySection(span.name, span.start, span.offset, span.valueCount, span.end);
            else if (!spliceSection(span.name, span.start, span.offset, span.valueCount))
                return false;
        }
    } else {
        std::wstring name;
        bool ok = WalkEncoderForm(body, length, [&](RawText raw, size_t start, size_t values, int32_t count, size_t end) {
            name = raw.Wide();
            newSections(&name);
            if (!sectionChanged(name)) {
                copySection(name, start, values, count, end);
                return true;
            }
            return spliceSection(name, start, values, count);
        });
        if (!ok) return false;
    }
    newSections(nullptr);
    PutInt(begin, int32_t(written.size()));
    size_t size = size_t(writer.position() - begin);
    size_t padded = size + 8 - size % 8;
    std::memset(begin + size, 0, padded - size);
    out->resize(offset + padded);
    if (outLayout) *outLayout = std::move(written);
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
