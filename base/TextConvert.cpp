/*
 * Converts text between the ANSI code page, UTF-16 and a small table of named code pages through
 * the Windows conversion calls. OpenConverter turns two names into a descriptor that packs the
 * source code page in the high 16 bits and the target in the low 16. Convert unpacks that
 * descriptor and does one of three things: copies the bytes, swaps bytes between the two UTF-16
 * orders, or goes through UTF-16 units (MultiToUnits, then UnitsToOutput or UnitsToUtf16Output).
 * KvTextConverter holds one descriptor whose source is UTF-8, and CharToWide uses it to read one
 * byte as UTF-16LE. ToWide, ToNarrow and ToUtf8 are separate whole-string conversions.
 */
#include "base/TextConvert.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <windows.h>

namespace {

// Usable accepts these two without a trial, and Convert never passes them to the system calls: it
// copies and swaps their bytes itself.
const UINT kUcs2Le = 1200;
const UINT kUcs2Be = 1201;

// Names are compared exactly, letter case included; first match wins.
struct EncodingEntry {
    const char* name;
    UINT codePage;
};
const EncodingEntry kEncodings[] = {
    {"ANSI/OEM - Simplified Chinese (PRC, Singapore)", 936},
    {"ANSI/OEM - Traditional Chinese", 950},
    {"UCS-2-LE", kUcs2Le},
    {"UCS-2-BE", kUcs2Be},
    {"Windows XP: GB18030 Simplified Chinese (4 Byte)", 54936},
    {"UTF-7", 65000},
    {"UTF-8", 65001},
    {"UTF-32-LE", 65005},
    {"UTF-32-BE", 65006},
};

// Sizes beyond this would not fit the 32-bit sizes of the system calls and the
// buffer once doubled for UTF-16.
const uint32_t kMaxConvertBytes = 0x3FFFFFFF;

inline bool IsUtf16(UINT cp) { return cp == kUcs2Le || cp == kUcs2Be; }

bool LookUp(const char* name, UINT* codePage) {
    // A null or empty name stands for the ANSI code page, read from GetACP.
    if (!name || !*name) {
        *codePage = GetACP();
        return true;
    }
    for (const EncodingEntry& e : kEncodings) {
        if (std::strcmp(e.name, name) == 0) {
            *codePage = e.codePage;
            return true;
        }
    }
    return false;
}

// UTF-16 is handled here; anything else must survive a one-byte trial.
bool Usable(UINT codePage) {
    if (IsUtf16(codePage)) return true;
    wchar_t out[4];
    // A code page the system cannot convert returns 0 for this one-byte trial.
    return MultiByteToWideChar(codePage, 0, "a", 1, out, 4) > 0;
}

void SwapPairs(char* bytes, size_t count) {
    // A trailing odd byte is left in place: with count 5, pairs 0/1 and 2/3 swap and byte 4 stays.
    for (size_t i = 0; i + 1 < count; i += 2) {
        char t = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = t;
    }
}

// UTF-16 units from a byte run of either byte order (the run may be unaligned).
std::wstring Units(const char* bytes, uint32_t count, bool bigEndian) {
    // count / 2 drops an odd last byte, so count 7 gives 3 units. Copying into the string's own
    // storage avoids reading unaligned wchar_t.
    std::wstring units(count / 2, L'\0');
    std::memcpy(units.data(), bytes, units.size() * sizeof(wchar_t));
    if (bigEndian) SwapPairs(reinterpret_cast<char*>(units.data()), units.size() * sizeof(wchar_t));
    return units;
}

bool MultiToUnits(UINT codePage, const char* bytes, uint32_t count, std::wstring* units) {
    // The first call, with no buffer, only asks for the size. int(count) cannot overflow because
    // Convert caps count at kMaxConvertBytes.
    int needed = MultiByteToWideChar(codePage, 0, bytes, int(count), nullptr, 0);
    if (needed <= 0) return false;
    units->assign(size_t(needed), L'\0');
    int written = MultiByteToWideChar(codePage, 0, bytes, int(count), units->data(), needed);
    if (written <= 0) return false;
    units->resize(size_t(written));
    return true;
}

// UTF-16 units -> multi-byte code page, zero-terminated; empty output if nothing converts.
int UnitsToOutput(UINT codePage, const std::wstring& units, KvDynamicBuffer<char>* output) {
    int n = int(units.size());
    int needed = WideCharToMultiByte(codePage, 0, units.data(), n, nullptr, 0, nullptr, nullptr);
    // The +1 leaves room for the terminator, which used() does not count. Failure returns 0 too:
    // callers see it as an empty output.
    if (needed <= 0 || !output->Ensure(uint32_t(needed) + 1)) {
        output->Free();
        return 0;
    }
    int written = WideCharToMultiByte(codePage, 0, units.data(), n, output->data(), needed, nullptr, nullptr);
    if (written <= 0) {
        output->Free();
        return 0;
    }
    output->data()[written] = '\0';
    output->set_used(written);
    return 0;
}

// UTF-16 units -> output bytes in the given order, with a zero unit after them.
int UnitsToUtf16Output(const std::wstring& units, bool bigEndian, KvDynamicBuffer<char>* output) {
    uint32_t bytes = uint32_t(units.size() * sizeof(wchar_t));
    // An empty unit string gives an empty output. The +2 holds the zero unit.
    if (units.empty() || !output->Ensure(bytes + 2)) {
        output->Free();
        return 0;
    }
    std::memcpy(output->data(), units.data(), bytes);
    output->data()[bytes] = '\0';
    output->data()[bytes + 1] = '\0';
    if (bigEndian) SwapPairs(output->data(), bytes);
    output->set_used(int32_t(bytes));
    return 0;
}

}  // namespace

std::wstring ToWide(const char* text, bool* ok) {
    if (ok) *ok = false;
    if (!text) return std::wstring();
    size_t length = std::strlen(text);
    if (length > size_t(INT_MAX)) return std::wstring();
    // length excludes the terminator, so the result carries no trailing zero. For "abc", needed is
    // 3, the buffer holds 4 and written must be 3.
    int needed = MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
    if (needed <= 0) return std::wstring();
    std::wstring result(size_t(needed) + 1, L'\0');
    int written = MultiByteToWideChar(CP_ACP, 0, text, int(length), result.data(), needed + 1);
    if (written < 1 || written >= needed + 1) return std::wstring();
    result.resize(size_t(written));
    if (ok) *ok = true;
    return result;
}

std::string ToUtf8(const std::wstring& text) {
    // Each UTF-16 unit becomes at most 3 UTF-8 bytes, so this bound keeps needed within int. Empty
    // input gives an empty result.
    if (text.empty() || text.size() > size_t(INT_MAX) / 3) return std::string();
    const int length = int(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string result(size_t(needed), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    // A failed second call leaves an empty string.
    result.resize(size_t(written > 0 ? written : 0));
    return result;
}

std::string ToNarrow(const std::wstring& text, char defaultChar, bool* defaultUsed, bool* ok) {
    if (ok) *ok = false;
    if (defaultUsed) *defaultUsed = false;
    // The 8 spare units added to the buffer below must not overflow int.
    if (text.size() > size_t(INT_MAX) - 8) return std::string();
    // With UTF-8 as the ANSI code page the system rejects a default character
    // (everything converts there anyway).
    bool utf8 = GetACP() == CP_UTF8;
    // A zero defaultChar passes null, which lets the system use its own default character.
    const char* dflt = (defaultChar && !utf8) ? &defaultChar : nullptr;
    BOOL used = FALSE;
    BOOL* usedOut = utf8 ? nullptr : &used;
    // A character the code page lacks becomes the default character, not a
    // look-alike the system would pick (a full-width 'Ｅ' is not drive 'E').
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int length = int(text.size());
    int needed = WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, dflt, usedOut);
    if (needed <= 0) return std::string();
    std::string result(size_t(needed) + 8, '\0');
    // Resetting the flag makes defaultUsed report only the writing call.
    used = FALSE;
    int written = WideCharToMultiByte(CP_ACP, flags, text.data(), length, result.data(), needed + 8, dflt, usedOut);
    // written must stay below the buffer size; anything else counts as failure.
    if (written < 1 || written >= needed + 8) return std::string();
    result.resize(size_t(written));
    if (defaultUsed) *defaultUsed = used != FALSE;
    if (ok) *ok = true;
    return result;
}

const char* EncodingName(KvEncoding encoding) {
    // Several numbers share a name. Any unlisted number gives "", which LookUp reads as the ANSI
    // code page.
    switch (encoding) {
    case 1:
    case 2:
        return "ANSI/OEM - Simplified Chinese (PRC, Singapore)";
    case 3:
        return "Windows XP: GB18030 Simplified Chinese (4 Byte)";
    case 4:
        return "ANSI/OEM - Traditional Chinese";
    case 5:
        return "UTF-7";
    case 6:
        return "UTF-8";
    case 7:
    case 9:
    case 13:
    case 15:
        return "UCS-2-LE";
    case 8:
    case 14:
        return "UCS-2-BE";
    case 10:
    case 12:
    case 16:
    case 18:
        return "UTF-32-LE";
    case 11:
    case 17:
        return "UTF-32-BE";
    default:
        return "";
    }
}

KvConverter OpenConverter(const char* targetName, const char* sourceName) {
    // Each side alone may be empty (meaning ANSI), but not both.
    bool noTarget = !targetName || !*targetName;
    bool noSource = !sourceName || !*sourceName;
    UINT target = 0, source = 0;
    // The 0xFFFE bound keeps each code page in 16 bits and away from 0xFFFF, which Convert reads
    // as closed. kConverterInvalid (-1) unpacks to 0xFFFF in both halves. Example: source UTF-8
    // (65001, 0xFDE9) and target 936 (0x03A8) give 0xFDE903A8.
    if ((noTarget && noSource) || !LookUp(targetName, &target) || !LookUp(sourceName, &source) || !Usable(source) ||
        !Usable(target) || source > 0xFFFE || target > 0xFFFE) {
        errno = EINVAL;
        return kConverterInvalid;
    }
    return KvConverter((uint32_t(source) << 16) | uint32_t(target));
}

int Convert(KvConverter descriptor, const void* source, uint32_t count, KvDynamicBuffer<char>* output) {
    if (!output) {
        errno = EINVAL;
        return -1;
    }
    // A null or empty source succeeds with an empty output.
    if (!source || count == 0) {
        output->Free();
        return 0;
    }
    UINT from = uint32_t(descriptor) >> 16;
    UINT to = uint32_t(descriptor) & 0xFFFF;
    if (from == 0xFFFF || to == 0xFFFF) {
        errno = EBADF;
        return -1;
    }
    // Oversized input is reported like a conversion that produced nothing: an empty output and 0.
    if (count > kMaxConvertBytes) {
        output->Free();
        return 0;
    }
    const char* bytes = static_cast<const char*>(source);

    // The bytes are copied unchanged, with no terminator added.
    if (from == to) {
        output->Ensure(count);
        uint32_t n = count < output->capacity() ? count : output->capacity();
        if (n) std::memcpy(output->data(), bytes, n);
        output->set_used(int32_t(n));
        return 0;
    }

    // An odd byte count can't be UTF-16, in either direction of the swap.
    if (IsUtf16(from) && count % 2) {
        errno = EILSEQ;
        return -1;
    }

    // Between the two byte orders each pair swaps, so 41 00 becomes 00 41. The memset beforehand
    // leaves two zero bytes after the data.
    if (IsUtf16(from) && IsUtf16(to)) {
        if (!output->Ensure(count + 2)) {
            output->Free();
            return 0;
        }
        std::memset(output->data(), 0, output->capacity());
        std::memcpy(output->data(), bytes, count);
        SwapPairs(output->data(), count);
        output->set_used(int32_t(count));
        return 0;
    }

    // UTF-16 source: the units are read in their byte order, then written to the multi-byte
    // target.
    if (IsUtf16(from)) return UnitsToOutput(to, Units(bytes, count, from == kUcs2Be), output);

    std::wstring units;
    if (!MultiToUnits(from, bytes, count, &units)) {
        output->Free();
        return 0;
    }
    // The target order decides whether each unit's bytes are swapped on output.
    if (IsUtf16(to)) return UnitsToUtf16Output(units, to == kUcs2Be, output);
    return UnitsToOutput(to, units, output);
}

bool KvTextConverter::Open(KvEncoding targetEncoding) {
    // EncodingName(6) is "UTF-8", so this converter always reads UTF-8.
    descriptor_ = OpenConverter(EncodingName(targetEncoding), EncodingName(6));
    open_ = descriptor_ != kConverterInvalid ? 1 : 0;
    return open_ != 0;
}

void KvTextConverter::Close() {
    // The descriptor only packs two numbers, so closing has nothing to release.
    descriptor_ = kConverterInvalid;
    open_ = 0;
}

int KvTextConverter::Convert(const void* source, uint32_t count, KvDynamicBuffer<char>* output) {
    return ::Convert(descriptor_, source, count, output);
}

std::wstring CharToWide(const char* ch) {
    if (!ch) return std::wstring();
    KvTextConverter converter;
    KvDynamicBuffer<char> out;
    // Number 9 names UCS-2-LE. Fewer than 2 output bytes means not even one unit came out.
    if (!converter.Open(9) || converter.Convert(ch, 1, &out) != 0 || out.used() < 2) return std::wstring();
    std::wstring text(size_t(out.used()) / 2, L'\0');
    std::memcpy(text.data(), out.data(), text.size() * sizeof(wchar_t));
    // The result is cut at the first zero unit, so a zero byte as input gives an empty string.
    size_t zero = text.find(L'\0');
    if (zero != std::wstring::npos) text.resize(zero);
    return text;
}
