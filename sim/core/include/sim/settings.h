// The declared settings of the simulated device (`--set KEY=VALUE`): every key a model or the
// core reads is declared once, with its kind, range, default and help, in a table at namespace
// scope in the source that reads it.
//
// Contract:
// - Tables register themselves at program start; a key declared twice, or a declaration that
//   contradicts itself (range, default), aborts the program at start with a message.
// - settings_check() judges a whole set of values without running any model: the supervisor
//   calls it before the first boot, boot_run() before a boot. A value is taken exactly as
//   written (no blanks, signs or octal); an empty value is refused like any other bad one.
// - The setting_* reads run during a boot, after the check. Reading a key that is not declared,
//   or as another kind than declared, is a simulation error (our own misuse).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class SettingKind {
    Flag,     // 0 or 1
    Number,   // a whole number, decimal or 0x hexadecimal, in [min, max] on a grid of `step`
    Decimal,  // a whole number in decimal digits only, in [min, max]
    Names,    // one of a list of names
    HexBytes, // bytes as hex digits (an optional 0x in front), min to max bytes
    Pair,     // two numbers "K:MASK", each in [min, max]
    Path,     // a file name (the model opens it)
    Text,     // text that the declaration's own check judges
};

struct SettingDecl {
    std::string key;
    SettingKind kind = SettingKind::Flag;
    uint64_t min = 0, max = 0, step = 1;
    std::vector<std::string> names; // Names
    bool show_hex = false;          // Number: range and default shown in hexadecimal
    std::string fallback;           // the value when not set; empty: not set means none or off
    std::string help;
    std::function<bool(const std::string&)> check; // Text
    std::string allowed;                           // Text: what a value may be, for a person
};

// Declarations, for a table.
SettingDecl setting_flag_decl(std::string key, std::string help, bool fallback = false);
SettingDecl setting_number_decl(
    std::string key, uint64_t min, uint64_t max, std::string fallback, std::string help);
SettingDecl setting_decimal_decl(
    std::string key, uint64_t min, uint64_t max, std::string fallback, std::string help);
SettingDecl setting_names_decl(
    std::string key, std::vector<std::string> names, std::string fallback, std::string help);
SettingDecl setting_bytes_decl(std::string key, uint64_t min, uint64_t max, std::string help);
SettingDecl setting_pair_decl(std::string key, uint64_t max, std::string help);
SettingDecl setting_path_decl(std::string key, std::string help);
SettingDecl setting_text_decl(
    std::string key,
    std::string allowed,
    std::function<bool(const std::string&)> check,
    std::string fallback,
    std::string help);

// A module's declarations; one static object per source file that reads settings.
struct SettingsTable {
    SettingsTable(std::initializer_list<SettingDecl> decls);
};

// Every declared setting, in the order of their keys.
std::vector<const SettingDecl*> settings_declared();
// What a value of this setting may be ("0 or 1", "one of sdsc, sdhc, mmc, mmc-hc", ...).
std::string setting_allowed(const SettingDecl& decl);
// The kind and range in one word ("flag", "int:1..1000000", "enum:normal|update", ...).
std::string setting_type_word(const SettingDecl& decl);
// Empty when every key is declared and every value allowed; else the refusal of the first bad
// one, on one line: `KEY must be ALLOWED, not "VALUE"` or `unknown setting "KEY" ...`.
std::string settings_check(const std::map<std::string, std::string>& values);

// ---- reads during a boot -------------------------------------------------------------------
bool setting_given(const std::string& key);       // set on the command line (any kind)
bool setting_flag(const std::string& key);        // Flag
uint64_t setting_number(const std::string& key);  // Number, Decimal: the value or the default
std::string setting_name(const std::string& key); // Names: the name, the default or ""
std::vector<uint8_t> setting_bytes(const std::string& key);         // HexBytes (empty when not set)
std::pair<uint64_t, uint64_t> setting_pair(const std::string& key); // Pair (when given)
// The value as written, the default, or "" (a Path; or any kind, to compare values as text).
std::string setting_text(const std::string& key);

} // namespace sim
