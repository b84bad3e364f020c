#pragma once
// Random command-line texts for a running resident: pieces of real options,
// quotes, blanks, paths and characters beyond the basic plane between printable
// ASCII, 1 to 600 units long. Only texts whose command the caller keeps are
// returned; each is parsed into the record the one before left, as the
// resident does, and so is the mirror kept here.
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "app/CommandLine.h"

namespace dktest {

inline std::vector<std::wstring> RandomCommandTexts(size_t count, uint32_t seed,
                                                    const std::function<bool(int32_t code)>& keep) {
    std::mt19937 rng(seed);
    const std::wstring pieces[] = {
        L"-P",     L"-D",         L"-Q",   L"-SCS", L"-AM", L"-F",  L"-U",   L"--",      L"-?",     L"-R0",
        L"-W",     L"\"",         L"\"\"", L" ",    L"  ",  L"-",   L"c:\\", L"\\\\?\\", L"\u00e9", L"\u4e2d\u6587",
        L"\u03a9", L"\U0001F4BF", L"x",    L"BT",   L"T",   L"-SO", L"\t",   L"%s",      L"'"};
    CommandRecord mirror;
    ParseCommandText(L"T", true, mirror);
    std::vector<std::wstring> texts;
    while (texts.size() < count) {
        std::wstring t;
        const size_t length = std::uniform_int_distribution<size_t>(1, 600)(rng);
        while (t.size() < length) {
            if (rng() % 3 == 0)
                t += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
            else
                t += wchar_t(std::uniform_int_distribution<int>(0x21, 0x7E)(rng));
        }
        t.resize(length);
        CommandRecord trial = mirror;
        ParseCommandText(t, false, trial);
        if (!keep(trial.code)) continue;
        mirror = trial;
        texts.push_back(t);
    }
    return texts;
}

}  // namespace dktest
