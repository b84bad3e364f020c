#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "config/ConfigFile.h"

// The configuration file's byte layout and the value rules, without any file
// access: the store, Save's merge, the inspection tool and the tests share them.
//
//   0  8  magic "Dravik\0\0"
//   8 16  MD5 of the padded body (zeros without a body)
//  24  1  mode, 0
//  25  4  version 1, big-endian
//  29  4  body length L, little-endian (only when the file is longer than 29 bytes)
//  33  L  body, zero-padded by 1 to 8 bytes to a multiple of 8
//
// Integers inside the body are big-endian tagged elements.

constexpr size_t kConfigHeaderSize = 29;
constexpr size_t kConfigLengthSize = 4;
constexpr size_t kConfigBodyOffset = kConfigHeaderSize + kConfigLengthSize;
// The largest body a file may declare. Real files hold a few kilobytes; a
// larger length is damage (or a trap), refused before any memory is set aside
// for it.
constexpr size_t kConfigMaxBodyBytes = 1024 * 1024;
extern const uint8_t kConfigMagic[8];

// The 29 header bytes for a body with this digest (zeros for a file without body).
void EncodeConfigHeader(const uint8_t digest[16], uint8_t header[kConfigHeaderSize]);
// Magic, mode and version.
ConfigError CheckConfigHeader(const uint8_t header[kConfigHeaderSize]);
// The body's length is a multiple of 8 and at most kConfigMaxBodyBytes and,
// unless empty, its MD5 equals the header's digest.
ConfigError CheckConfigBody(const uint8_t header[kConfigHeaderSize], const uint8_t* body, size_t length);

// Parses a body into sections (a later duplicate overwrites an earlier value; no
// changed flags). On failure the values stored before the fault stay. Never
// reads outside [body, body + length).
bool ParseConfigBody(const uint8_t* body, size_t length, ConfigSectionMap* sections);
// The padded body for these sections; false for a value of an unknown type.
bool EncodeConfigBody(const ConfigSectionMap& sections, std::vector<uint8_t>* body);
// Header, body length and padded body: the whole file as Save writes it; false
// for a body over kConfigMaxBodyBytes, which no reader would accept.
bool EncodeConfigFile(const ConfigSectionMap& sections, std::vector<uint8_t>* file);

// Value data.
ConfigBytes ConfigIntData(int32_t value);
ConfigBytes ConfigStringData(const std::wstring& text);
// The text of string data up to its first zero code unit.
std::wstring ConfigDataText(const ConfigBytes& data);

// The getters' and setters' rules on a bare section map; KvConfigFile adds its
// lock, Save's merge applies them to the file it re-read.
int32_t ConfigGetInt(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     int32_t defaultValue);
bool ConfigSetInt(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key, int32_t value);
std::wstring ConfigGetString(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                             const std::wstring& defaultValue);
bool ConfigSetString(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     const std::wstring& value);
bool ConfigGetBinary(const ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     std::vector<uint8_t>& bytes);
void ConfigSetBinary(ConfigSectionMap& sections, std::wstring_view section, std::wstring_view key,
                     const std::vector<uint8_t>& bytes);
