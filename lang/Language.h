#pragma once

#include <string>
#include <windows.h>

// The language module: chosen, verified and loaded at start-up; texts by ID.
bool InitLanguage(const std::wstring& moduleName, const std::wstring& baseDirectory);
std::wstring LoadLangString(UINT id);
HMODULE LanguageModuleHandle();  // null when none is loaded
void ShowLanguageFailure(LANGID langId);
// The start-up failure message: the simplified Chinese text for 2052 itself,
// ShowLanguageFailure for every other system language.
void ShowStartupLanguageFailure();
