#include "base/Strings.h"

#include <cerrno>
#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

namespace {

inline wint_t Up(wchar_t c) { return std::towupper(wint_t(c)); }

// Both strings are read through their terminating zero, so a shorter one
// compares as if padded with zeros.
inline wchar_t UnitAt(const std::wstring& s, size_t i) { return i < s.size() ? s[i] : L'\0'; }

}  // namespace

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
    size_t n = a.size() > b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        wchar_t ca = UnitAt(a, i), cb = UnitAt(b, i);
        int d = int(Up(ca)) - int(Up(cb));
        if (d != 0) return d;
        if (ca == L'\0') break;
    }
    return 0;
}

int CompareNoCaseN(const wchar_t* a, const wchar_t* b, size_t n) {
    if (n == 0 || a == b) return 0;
    if (!a) a = L"";
    if (!b) b = L"";
    for (size_t i = 0; i < n; ++i) {
        int d = int(Up(a[i])) - int(Up(b[i]));
        if (d != 0) return d;
        if (a[i] == L'\0') break;  // b ends here too, or d would differ
    }
    return 0;
}

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
    if (!a || !b) return false;
    if (a == b) return true;
    for (;; ++a, ++b) {
        if (Up(*a) != Up(*b)) return false;
        if (*a == L'\0') return true;
    }
}

void ToUpper(std::wstring& s) {
    for (wchar_t& c : s) c = wchar_t(std::towupper(wint_t(c)));
}

void ToLower(std::wstring& s) {
    for (wchar_t& c : s) c = wchar_t(std::towlower(wint_t(c)));
}

namespace {
// The zero unit ends the set; it is never part of it.
inline bool InSet(wchar_t c, const wchar_t* set) { return c != L'\0' && std::wcschr(set, c) != nullptr; }
}  // namespace

void TrimLeft(std::wstring& s, const wchar_t* set) {
    if (s.empty() || !set) return;
    size_t i = 0;
    while (i < s.size() && InSet(s[i], set)) ++i;
    s.erase(0, i);
}

void TrimRight(std::wstring& s, const wchar_t* set) {
    if (s.empty() || !set) return;
    size_t n = s.size();
    while (n > 0 && InSet(s[n - 1], set)) --n;
    s.resize(n);
}

void Trim(std::wstring& s) {
    static const wchar_t kBlanks[] = L" \r\t\n";
    TrimRight(s, kBlanks);
    TrimLeft(s, kBlanks);
}

void ReplaceChar(std::wstring& s, wchar_t from, wchar_t to) {
    for (wchar_t& c : s)
        if (c == from) c = to;
}

std::wstring Left(const std::wstring& s, int n) {
    if (n <= 0) return std::wstring();
    return s.substr(0, size_t(n));
}

std::wstring Mid(const std::wstring& s, int start, int count) {
    if (start < 0 || size_t(start) >= s.size()) return std::wstring();
    // -1 (or any negative count) means "to the end".
    if (count < 0) return s.substr(size_t(start));
    return s.substr(size_t(start), size_t(count));
}

std::wstring ToDecimal(uint64_t value) {
    wchar_t digits[24];
    wchar_t* p = digits + 24;
    *--p = L'\0';
    do {
        *--p = wchar_t(L'0' + value % 10);
        value /= 10;
    } while (value);
    return std::wstring(p);
}

std::wstring ToDecimal(int32_t value) { return ToDecimal(uint64_t(uint32_t(value))); }

int32_t ParseDecimal(const wchar_t* text, const wchar_t** end) {
    uint64_t value = 0;
    const wchar_t* p = text;
    if (p) {
        // Wraps silently, like the callers expect: only the low 32 bits count.
        while (*p >= L'0' && *p <= L'9') value = value * 10 + uint64_t(*p++ - L'0');
    }
    if (end) *end = p;
    return int32_t(uint32_t(value));
}

namespace {

enum class FormatAttempt { Fits, Invalid, Truncated };

// One attempt into a buffer of `size` characters, at most size - 1 of output.
// The secure variant reports a bad format as EINVAL (the runtime's start-up code
// installs an invalid-parameter handler that returns instead of aborting) and
// truncation as -1 with errno untouched.
FormatAttempt FormatInto(wchar_t* buffer, size_t size, const wchar_t* format, va_list args) {
    errno = 0;
    int n = _vsnwprintf_s(buffer, size, _TRUNCATE, format, args);
    if (n >= 0 && size_t(n) < size) return FormatAttempt::Fits;
    if (errno == EINVAL) return FormatAttempt::Invalid;
    return FormatAttempt::Truncated;
}

}  // namespace

std::wstring Format(const wchar_t* format, ...) {
    if (!format || !*format) return std::wstring();

    va_list args;
    va_start(args, format);
    wchar_t small[1024];
    va_list attempt;
    va_copy(attempt, args);
    FormatAttempt r = FormatInto(small, 1024, format, attempt);
    va_end(attempt);
    if (r != FormatAttempt::Truncated) {
        va_end(args);
        return r == FormatAttempt::Fits ? std::wstring(small) : std::wstring();
    }

    // Doubling, up to a ceiling: an unbounded doubling would overflow the size
    // long before it could ever fit.
    std::wstring result;
    for (size_t size = 2048; size <= kFormatMaxChars; size *= 2) {
        std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
        if (!buffer) break;
        va_copy(attempt, args);
        r = FormatInto(buffer.get(), size, format, attempt);
        va_end(attempt);
        if (r == FormatAttempt::Fits) result = buffer.get();
        if (r != FormatAttempt::Truncated) break;
    }
    va_end(args);
    return result;
}

std::vector<std::wstring> SplitQuoted(const std::wstring& text) {
    std::vector<std::wstring> words;
    std::wstring word;
    bool quoted = false;
    for (wchar_t c : text) {
        if (c == L'"') {
            quoted = !quoted;
        } else if (c == L' ' && !quoted) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::wstring JoinQuoted(const std::vector<std::wstring>& list) {
    std::wstring result;
    for (const std::wstring& item : list) {
        if (item.empty()) continue;
        if (!result.empty()) result += L' ';
        result += L'"';
        result += item;
        result += L'"';
    }
    return result;
}
