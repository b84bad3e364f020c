#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/CommandRecord.h"

// Command-line switches: a fixed table, a tokeniser and a parser that never
// reports failure to the user. A text that does not parse leaves the command
// record as it was.

enum SwitchKind : int {
    kSwitchSimple = 0,
    kSwitchWithMinus = 1,
    kSwitchLimitedValue = 2,
    kSwitchValue = 3,
    kSwitchCharacter = 4,
};

struct SwitchForm {
    const wchar_t* id;
    int kind;
    bool multiple;
    int minLen;
    int maxLen;              // kSwitchLimitedValue only
    const wchar_t* charSet;  // kSwitchCharacter only
};

struct SwitchResult {
    bool present = false;
    bool withMinus = false;
    int32_t charIndex = -1;
    std::vector<std::wstring> values;
};

// Rows of the program's switch table, in table order.
enum SwitchIndex : size_t {
    kSwQuestion,
    kSwH,
    kSwHelp,
    kSwO,
    kSwW,
    kSwR,
    kSwSI,
    kSwSO,
    kSwSCS,
    kSwSSC,
    kSwP,
    kSwD,
    kSwBT,
    kSwAM,
    kSwQ,
    kSwU,
    kSwF,
    kSwitchCount
};
extern const SwitchForm kSwitchForms[kSwitchCount];

// Error texts; they only decide whether a parse goes on.
extern const char kErrNoSuchSwitch[];     // "maxLen == kNoLen"
extern const char kErrSwitchNotSingle[];  // "switch must be single"
extern const char kErrSwitchNotFull[];    // "switch is not full"

std::vector<std::wstring> SplitCommandLine(const std::wstring& text);

bool ParseSwitches(const std::vector<std::wstring>& args, const SwitchForm* forms, size_t formCount,
                   std::vector<SwitchResult>& results, std::vector<std::wstring>& nonSwitches, std::string& errorText);

// Command words in table order; the index is the command code.
int32_t LookUpCommandWord(std::wstring word);

// The parameter text of a child this process starts for itself (the elevated
// relaunch adds kSwAM, the uninstaller copy kSwU): the arguments of
// parameters in their order, quoted where the tokeniser needs it, with the
// switch added ahead of any "--" marker. True only when the result parses
// back into the same command, switches and arguments with that switch set;
// false for a text that cannot be passed on so (one that does not parse, or
// names no command), and then nothing may be started with it.
bool ChildParameterText(const std::wstring& parameters, SwitchIndex added, std::wstring* child);

// Sets the origin flag, then tokenises, parses and writes what the text
// gives into the record. Failures stop the writing and are swallowed.
void ParseCommandText(const std::wstring& text, bool origin, CommandRecord& record);
