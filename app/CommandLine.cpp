#include "app/CommandLine.h"

#include <algorithm>
#include <cwchar>

#include "base/Strings.h"
#include "base/TextConvert.h"

const SwitchForm kSwitchForms[kSwitchCount] = {
    {L"?", kSwitchSimple, false, 0, 0, nullptr},     {L"H", kSwitchSimple, false, 0, 0, nullptr},
    {L"-HELP", kSwitchSimple, false, 0, 0, nullptr}, {L"O", kSwitchValue, false, 1, 0, nullptr},
    {L"W", kSwitchValue, false, 0, 0, nullptr},      {L"R", kSwitchCharacter, false, 0, 0, L"0-"},
    {L"SI", kSwitchValue, false, 0, 0, nullptr},     {L"SO", kSwitchSimple, false, 0, 0, nullptr},
    {L"SCS", kSwitchValue, false, 0, 0, nullptr},    {L"SSC", kSwitchCharacter, false, 0, 0, L"-"},
    {L"P", kSwitchValue, false, 0, 0, nullptr},      {L"D", kSwitchValue, false, 0, 0, nullptr},
    {L"BT", kSwitchValue, false, 0, 0, nullptr},     {L"AM", kSwitchSimple, false, 0, 0, nullptr},
    {L"Q", kSwitchValue, false, 0, 0, nullptr},      {L"U", kSwitchSimple, false, 0, 0, nullptr},
    {L"F", kSwitchSimple, false, 0, 0, nullptr},
};

const char kErrNoSuchSwitch[] = "maxLen == kNoLen";
const char kErrSwitchNotSingle[] = "switch must be single";
const char kErrSwitchNotFull[] = "switch is not full";

namespace {

const wchar_t* const kCommandWords[] = {L"L", L"U", L"LD", L"UD", L"AR", L"NR", L"BT", L"RES", L"QUIT", L"T"};
const wchar_t* const kCharsets[] = {L"UTF-8", L"WIN", L"DOS"};

// Thrown inside ParseCommandText only, to abandon the remaining writes.
struct ParseAbandoned {};

// One argument that starts with '-'. False with an empty error text means the
// argument is not a switch argument at all.
bool ParseSwitchArgument(const std::wstring& arg, const SwitchForm* forms, size_t formCount,
                         std::vector<SwitchResult>& results, std::string& errorText) {
    if (arg.empty() || arg[0] != L'-') return false;
    const size_t len = arg.size();
    size_t pos = 0;
    while (pos < len) {
        if (arg[pos] == L'-') ++pos;
        // Longest identifier that matches here; the earlier row wins a tie.
        size_t best = formCount, bestLen = 0;
        for (size_t i = 0; i < formCount; ++i) {
            const size_t idLen = wcslen(forms[i].id);
            if (idLen <= bestLen || idLen > len - pos) continue;
            if (CompareNoCaseN(arg.c_str() + pos, forms[i].id, idLen) == 0) {
                best = i;
                bestLen = idLen;
            }
        }
        if (best == formCount) {
            errorText = kErrNoSuchSwitch;
            return false;
        }
        const SwitchForm& form = forms[best];
        SwitchResult& result = results[best];
        if (!form.multiple && result.present) {
            errorText = kErrSwitchNotSingle;
            return false;
        }
        result.present = true;
        pos += bestLen;
        const size_t tail = len - pos;
        switch (form.kind) {
        case kSwitchSimple:
            break;
        case kSwitchWithMinus:
            result.withMinus = tail > 0 && arg[pos] == L'-';
            if (result.withMinus) ++pos;
            break;
        case kSwitchLimitedValue:
        case kSwitchValue: {
            // A short value is remembered, not fatal: it only fails the parse
            // if a later argument fails too.
            if (tail < static_cast<size_t>(form.minLen)) errorText = kErrSwitchNotFull;
            if (form.kind == kSwitchValue) {
                result.values.push_back(arg.substr(pos));
                return true;
            }
            size_t take = std::min(tail, static_cast<size_t>(form.minLen));
            std::wstring value = arg.substr(pos, take);
            pos += take;
            for (int n = static_cast<int>(take); n < form.maxLen && pos < len && arg[pos] != L'-'; ++n, ++pos)
                value += arg[pos];
            result.values.push_back(value);
            break;
        }
        case kSwitchCharacter: {
            if (tail < static_cast<size_t>(form.minLen)) errorText = kErrSwitchNotFull;
            result.charIndex = -1;
            if (tail > 0 && form.charSet) {
                const wchar_t* hit = wcschr(form.charSet, arg[pos]);
                if (hit && arg[pos] != 0) {
                    result.charIndex = static_cast<int32_t>(hit - form.charSet);
                    ++pos;
                }
            }
            break;
        }
        }
    }
    return true;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& text) {
    std::vector<std::wstring> args;
    std::wstring rest = text;
    Trim(rest);
    size_t start = 0;
    while (start < rest.size()) {
        std::wstring arg;
        bool quoted = false;
        size_t i = start;
        for (; i < rest.size(); ++i) {
            wchar_t c = rest[i];
            if (c == L'"') {
                quoted = !quoted;
            } else if (c == L' ' && !quoted) {
                break;
            } else {
                arg += c;
            }
        }
        // A space right at the start (a run of spaces) gives no argument;
        // anything else does, even "" that leaves an empty one.
        if (i != start) args.push_back(arg);
        start = i + 1;
    }
    return args;
}

bool ParseSwitches(const std::vector<std::wstring>& args, const SwitchForm* forms, size_t formCount,
                   std::vector<SwitchResult>& results, std::vector<std::wstring>& nonSwitches, std::string& errorText) {
    results.assign(formCount, SwitchResult());
    nonSwitches.clear();
    errorText.clear();
    bool afterMarker = false;
    for (const std::wstring& arg : args) {
        if (afterMarker) {
            nonSwitches.push_back(arg);
            continue;
        }
        if (arg == L"--") {
            afterMarker = true;
            continue;
        }
        if (ParseSwitchArgument(arg, forms, formCount, results, errorText)) continue;
        if (!errorText.empty()) return false;
        nonSwitches.push_back(arg);
    }
    return true;
}

int32_t LookUpCommandWord(std::wstring word) {
    ToUpper(word);
    for (size_t i = 0; i < sizeof(kCommandWords) / sizeof(kCommandWords[0]); ++i)
        if (word == kCommandWords[i]) return static_cast<int32_t>(i);
    return kCmdNone;
}

namespace {

bool SameSwitches(const SwitchResult& a, const SwitchResult& b) {
    return a.present == b.present && a.withMinus == b.withMinus && a.charIndex == b.charIndex && a.values == b.values;
}

// An argument as the tokeniser reads it back: quoted when empty or when it
// holds a blank. It never holds a quote, which the tokeniser removes.
std::wstring QuotedArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \r\t\n") == std::wstring::npos) return arg;
    return L"\"" + arg + L"\"";
}

}  // namespace

bool ChildParameterText(const std::wstring& parameters, SwitchIndex added, std::wstring* child) {
    // A text this process could not parse ran no command of its own; there
    // is nothing a child could be asked to repeat.
    const std::vector<std::wstring> args = SplitCommandLine(parameters);
    std::vector<SwitchResult> before, after;
    std::vector<std::wstring> wordsBefore, wordsAfter;
    std::string error;
    if (!ParseSwitches(args, kSwitchForms, kSwitchCount, before, wordsBefore, error)) return false;
    CommandRecord own;
    ParseCommandText(parameters, true, own);
    if (own.code == kCmdNone) return false;

    // Appended text could be swallowed by an open quote or land behind a
    // "--" marker, where it is no switch; rebuilt arguments cannot.
    std::wstring addedArgument = std::wstring(L"-") + kSwitchForms[added].id;
    ToLower(addedArgument);  // " -am", " -u": as every earlier version wrote them
    std::wstring text;
    bool placed = before[added].present;  // never twice: a second one fails the parse
    for (const std::wstring& arg : args) {
        if (!placed && arg == L"--") {
            text += addedArgument + L" ";
            placed = true;
        }
        text += QuotedArgument(arg) + L" ";
    }
    if (!placed) text += addedArgument;
    Trim(text);

    // Read back with the parser the child will use.
    if (!ParseSwitches(SplitCommandLine(text), kSwitchForms, kSwitchCount, after, wordsAfter, error)) return false;
    if (wordsAfter != wordsBefore || !after[added].present) return false;
    for (size_t row = 0; row < kSwitchCount; ++row)
        if (row != added && !SameSwitches(before[row], after[row])) return false;
    // And the record the child runs on must carry it: a parse abandoned
    // half-way sets the command but not the switch.
    CommandRecord theirs;
    ParseCommandText(text, true, theirs);
    if (theirs.code != own.code || !(added == kSwAM ? theirs.noElevation : theirs.uninstallerCopy)) return false;
    if (child) *child = text;
    return true;
}

void ParseCommandText(const std::wstring& text, bool origin, CommandRecord& record) {
    record.origin = origin;
    try {
        std::vector<SwitchResult> sw;
        std::vector<std::wstring> nonSwitches;
        std::string error;
        if (!ParseSwitches(SplitCommandLine(text), kSwitchForms, kSwitchCount, sw, nonSwitches, error))
            throw ParseAbandoned();  // "Parse Strings"
        if (nonSwitches.empty()) return;
        record.code = LookUpCommandWord(nonSwitches[0]);
        if (record.code == kCmdNone) return;

        if (sw[kSwSCS].present) {
            std::wstring charset = sw[kSwSCS].values.empty() ? std::wstring() : sw[kSwSCS].values[0];
            ToUpper(charset);
            bool known = false;
            for (const wchar_t* name : kCharsets) known = known || charset == name;
            // The failure text would be language text 10002; nobody sees it.
            if (!known) throw ParseAbandoned();
        }
        record.noElevation = sw[kSwAM].present;

        auto firstValue = [&sw](size_t row) { return sw[row].values.empty() ? std::wstring() : sw[row].values[0]; };
        if (record.code == kCmdMount) {
            record.imagePath = firstValue(kSwP);
            record.imageToReplace = firstValue(kSwQ);
            const std::wstring drive = firstValue(kSwD);
            record.letter = 0;
            if (drive.size() == 1 || drive.size() == 2) {
                // A character whose narrow form takes two bytes (a double-byte
                // code page, UTF-8) has no 8-bit form either.
                const std::string narrow = ToNarrow(drive.substr(0, 1), '_', nullptr);
                record.letter = narrow.size() == 1 ? narrow[0] : '_';
            }
            record.foreground = sw[kSwF].present;
        } else if (record.code == kCmdUnmount) {
            // "U" unmounts the image it names; a bare "U" keeps the path the
            // last "L" left, so a caller's "U" after its "L" unmounts that.
            if (sw[kSwP].present) record.imagePath = firstValue(kSwP);
        } else if (record.code == kCmdUninstallDriver) {
            record.uninstallerCopy = sw[kSwU].present;
        }
    } catch (...) {
        // Parse failures never reach the caller; the record keeps what it had.
    }
}
