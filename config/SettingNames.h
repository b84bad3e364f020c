#pragma once

// The sections and keys the program keeps in its configuration file. Other
// programs of the suite read the same file, so these spellings never change.
namespace settings {

// Settings.
inline constexpr wchar_t kSettingsSection[] = L"set_section";
inline constexpr wchar_t kPersistentKey[] = L"persistent";  // int: 1 mounts survive a restart (default 1)
inline constexpr wchar_t kAutorunKey[] = L"autorun";        // int: 1 once start with Windows was first set up

// The image history: one string, each path in double quotes, separated by a space.
inline constexpr wchar_t kHistorySection[] = L"history_section";
inline constexpr wchar_t kHistoryKey[] = L"file_list";

// The open-image file dialog's last folder.
inline constexpr wchar_t kFileDialogSection[] = L"fd_section";
inline constexpr wchar_t kFileDialogFolderKey[] = L"fd_initial_dir";

}  // namespace settings
