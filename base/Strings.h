#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Wide-string helpers working on UTF-16 code units.
int CompareNoCase(const std::wstring& a, const std::wstring& b);
int CompareNoCaseN(const wchar_t* a, const wchar_t* b, size_t n);
bool EqualsNoCase(const wchar_t* a, const wchar_t* b);

void ToUpper(std::wstring& s);
void ToLower(std::wstring& s);
void TrimLeft(std::wstring& s, const wchar_t* set);
void TrimRight(std::wstring& s, const wchar_t* set);
void Trim(std::wstring& s);  // " \r\t\n"
void ReplaceChar(std::wstring& s, wchar_t from, wchar_t to);

std::wstring Left(const std::wstring& s, int n);
std::wstring Mid(const std::wstring& s, int start, int count);

std::wstring ToDecimal(uint64_t value);
std::wstring ToDecimal(int32_t value);  // taken as unsigned 32-bit
int32_t ParseDecimal(const wchar_t* text, const wchar_t** end);

// printf-style wide formatting; empty on an invalid format or past the size ceiling.
std::wstring Format(const wchar_t* format, ...);
// Largest buffer Format tries before it gives up (in wide characters).
constexpr size_t kFormatMaxChars = 16u * 1024 * 1024;

std::vector<std::wstring> SplitQuoted(const std::wstring& text);
std::wstring JoinQuoted(const std::vector<std::wstring>& list);
