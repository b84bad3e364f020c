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

// The selection steps behind InitLanguage, in the order it uses them.
bool SelectLanguageModule(const std::wstring& moduleName);
bool TryLanguageModule(const std::wstring& name, std::wstring* path);
std::wstring ResolveLanguageModulePath(const std::wstring& name);
bool VerifyLanguageModule(const std::wstring& path);

std::wstring LanguageModulePath();  // file of the loaded module; empty when none
void FreeLanguageModule();          // back to the state before InitLanguage

// The system's default language as the selection sees it.
LANGID SystemDefaultLangId();
// For tests: another value, to exercise the per-language choice; 0 asks the
// system again. Returns the previous override.
LANGID SetSystemLangIdOverride(LANGID langId);
