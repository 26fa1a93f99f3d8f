// The registry of declared settings (see sim/settings.h).
#include <sim/boot.h>
#include <sim/settings.h>

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

// A function-local static is constructed on the first call, so tables in different source files
// can register in whatever order their constructors run. Map nodes do not move on insertion, which
// keeps the references from declared() and the pointers from settings_declared() valid while more
// settings are added.
std::map<std::string, SettingDecl>& registry() {
    static std::map<std::string, SettingDecl> r; // built before main by the tables
    return r;
}

// Prints and aborts instead of calling end_boot(), because the tables run before main.
[[noreturn]] void bad_declaration(const std::string& key, const char* what) {
    std::fprintf(stderr, "sim: setting %s: %s\n", key.c_str(), what);
    std::abort();
}

// The 99 for a foreign character is above both bases in use, so one comparison rejects it together
// with digits too large for the base: 'a' gives 10, fine in base 16 but -1 in base 10.
int digit_value(char c, unsigned base) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    return d < int(base) ? d : -1;
}

bool parse_digits(const std::string& s, unsigned base, uint64_t& out) {
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (char c : s) {
        int d = digit_value(c, base);
        // Tests for overflow before multiplying, since the product itself would wrap. With v =
        // 1844674407370955161 in base 10, a next digit of 5 gives exactly UINT64_MAX and passes,
        // while 6 lowers the quotient to ...160 and is refused.
        if (d < 0 || v > (UINT64_MAX - uint64_t(d)) / base)
            return false;
        v = v * base + uint64_t(d);
    }
    // Written only on success, so a caller's initial value survives a failed parse.
    out = v;
    return true;
}

// "0", "123" or "0x7B"; a leading zero before more digits would read as octal in C: refused.
bool parse_number(const std::string& s, bool decimal_only, uint64_t& out) {
    // With decimal_only the prefix is not recognised, so "0x7B" falls through to the leading-zero
    // test and is refused there. A bare "0x" ends the same way.
    if (!decimal_only && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return parse_digits(s.substr(2), 16, out);
    if (s.size() > 1 && s[0] == '0')
        return false;
    return parse_digits(s, 10, out);
}

// Two digits make one byte, high nibble first: "0x0aFF" gives 0A, FF. A bad digit halfway leaves
// the bytes decoded so far in out, so the result counts only when this returns true.
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
    std::string s = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    if (s.empty() || s.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = digit_value(s[i], 16), lo = digit_value(s[i + 1], 16);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

// Steps are counted from min, not from zero: min 4 with step 8 admits 4, 12 and 20. The lower
// bound is tested first so that v - min cannot wrap, and step must not be zero, which
// SettingsTable enforces.
bool in_range(const SettingDecl& d, uint64_t v) {
    return v >= d.min && v <= d.max && (v - d.min) % d.step == 0;
}

// The single judge of a value's text, shared by the tables for defaults, by settings_check() for
// given values and by value_of() on each read.
bool valid(const SettingDecl& d, const std::string& v) {
    uint64_t x = 0, y = 0;
    std::vector<uint8_t> bytes;
    switch (d.kind) {
    case SettingKind::Flag:
        return v == "0" || v == "1";
    case SettingKind::Number:
    case SettingKind::Decimal:
        return parse_number(v, d.kind == SettingKind::Decimal, x) && in_range(d, x);
    case SettingKind::Names:
        for (const std::string& n : d.names) {
            if (v == n)
                return true;
        }
        return false;
    case SettingKind::HexBytes:
        // For this kind min and max count decoded bytes, not digits or a numeric value.
        return parse_hex_bytes(v, bytes) && bytes.size() >= d.min && bytes.size() <= d.max;
    case SettingKind::Pair: {
        size_t colon = v.find(':');
        // The npos test must come first. A second colon ends up in the right half, where it is no
        // digit and fails the parse. Both halves share one range.
        return colon != std::string::npos && parse_number(v.substr(0, colon), false, x) &&
               parse_number(v.substr(colon + 1), false, y) && in_range(d, x) && in_range(d, y);
    }
    case SettingKind::Path:
        return !v.empty();
    case SettingKind::Text:
        // A declaration without a check function refuses every value; calling an empty
        // std::function would throw.
        return !v.empty() && d.check && d.check(v);
    }
    return false;
}

std::string shown(const SettingDecl& d, uint64_t v) {
    char b[32];
    // The buffer fits the longest result, 20 decimal digits or "0x" plus 16 hex digits, with its
    // terminator.
    std::snprintf(b, sizeof b, d.show_hex ? "0x%llX" : "%llu", static_cast<unsigned long long>(v));
    return b;
}

const char* kind_name(SettingKind k) {
    switch (k) {
    case SettingKind::Flag:
        return "flag";
    case SettingKind::Number:
        return "number";
    case SettingKind::Decimal:
        return "decimal number";
    case SettingKind::Names:
        return "name";
    case SettingKind::HexBytes:
        return "hex string";
    case SettingKind::Pair:
        return "K:MASK pair";
    case SettingKind::Path:
        return "path";
    case SettingKind::Text:
        return "text";
    }
    return "?";
}

// The declaration behind a read; a read of another kind is our own misuse.
const SettingDecl& declared(const std::string& key, std::initializer_list<SettingKind> kinds) {
    // The lines below rely on end_boot() not returning, as the loop would otherwise dereference
    // the end iterator.
    auto it = registry().find(key);
    if (it == registry().end())
        end_boot(EndReason::Error, "setting " + key + " is read but never declared");
    for (SettingKind k : kinds) {
        if (it->second.kind == k)
            return it->second;
    }
    // Only the first accepted kind is named, so callers list the one that best describes the read
    // first.
    end_boot(
        EndReason::Error,
        "setting " + key + " is declared as a " + kind_name(it->second.kind) + " but read as a " +
            kind_name(*kinds.begin()));
}

// The given value, else the default; already judged by settings_check() for the boot.
std::string value_of(const SettingDecl& d) {
    const auto& given = boot_options().settings;
    auto it = given.find(d.key);
    const std::string& v = it == given.end() ? d.fallback : it->second;
    // An empty string means that no default was declared, so it passes unjudged and each reader
    // decides: setting_number() and setting_pair() end the boot, setting_bytes() returns no bytes.
    if (!v.empty() && !valid(d, v)) // a boot that skipped the check
        end_boot(EndReason::Error, settings_check({{d.key, v}}));
    return v;
}

// Fields not set here keep the initial values of SettingDecl. The builders only fill in a
// declaration; checking and registering it is left to SettingsTable.
SettingDecl make(std::string key, SettingKind kind, std::string help) {
    SettingDecl d;
    d.key = std::move(key);
    d.kind = kind;
    d.help = std::move(help);
    return d;
}

} // namespace

SettingDecl setting_flag_decl(std::string key, std::string help, bool fallback) {
    SettingDecl d = make(std::move(key), SettingKind::Flag, std::move(help));
    d.fallback = fallback ? "1" : "0";
    return d;
}

// The default is text so that it can be empty, meaning none, or be written in hex.
SettingDecl setting_number_decl(
    std::string key, uint64_t min, uint64_t max, std::string fallback, std::string help) {
    SettingDecl d = make(std::move(key), SettingKind::Number, std::move(help));
    d.min = min;
    d.max = max;
    d.fallback = std::move(fallback);
    return d;
}

SettingDecl setting_decimal_decl(
    std::string key, uint64_t min, uint64_t max, std::string fallback, std::string help) {
    SettingDecl d = setting_number_decl(std::move(key), min, max, std::move(fallback), help);
    // Changing the kind afterwards is enough, because the default is not judged until
    // registration; from then on hex spellings are refused.
    d.kind = SettingKind::Decimal;
    return d;
}

SettingDecl setting_names_decl(
    std::string key, std::vector<std::string> names, std::string fallback, std::string help) {
    SettingDecl d = make(std::move(key), SettingKind::Names, std::move(help));
    d.names = std::move(names);
    d.fallback = std::move(fallback);
    return d;
}

SettingDecl setting_bytes_decl(std::string key, uint64_t min, uint64_t max, std::string help) {
    SettingDecl d = make(std::move(key), SettingKind::HexBytes, std::move(help));
    d.min = min;
    d.max = max;
    return d;
}

// No default is set, so setting_pair() ends the boot unless the pair was given.
SettingDecl setting_pair_decl(std::string key, uint64_t max, std::string help) {
    SettingDecl d = make(std::move(key), SettingKind::Pair, std::move(help));
    d.max = max;
    return d;
}

SettingDecl setting_path_decl(std::string key, std::string help) {
    return make(std::move(key), SettingKind::Path, std::move(help));
}

// The check function decides, while allowed is only the wording shown by setting_allowed(). Keep
// the two in step when changing either.
SettingDecl setting_text_decl(
    std::string key,
    std::string allowed,
    std::function<bool(const std::string&)> check,
    std::string fallback,
    std::string help) {
    SettingDecl d = make(std::move(key), SettingKind::Text, std::move(help));
    d.allowed = std::move(allowed);
    d.check = std::move(check);
    d.fallback = std::move(fallback);
    return d;
}

SettingsTable::SettingsTable(std::initializer_list<SettingDecl> decls) {
    for (const SettingDecl& d : decls) {
        if (d.key.empty() || d.help.empty())
            bad_declaration(d.key, "a declaration needs a key and a help text");
        // Must stay ahead of the default's check, which divides by step in in_range().
        if (d.min > d.max || d.step == 0)
            bad_declaration(d.key, "empty range");
        if (d.kind == SettingKind::Names && d.names.empty())
            bad_declaration(d.key, "no names");
        if (!d.fallback.empty() && !valid(d, d.fallback))
            bad_declaration(d.key, "its default is outside what it allows");
        // emplace() keeps the existing entry and reports false for a key already present, which
        // exposes duplicates across tables too.
        if (!registry().emplace(d.key, d).second)
            bad_declaration(d.key, "declared twice");
    }
}

// Sorted by key, as the map iterates; the pointers refer to the registry's own entries.
std::vector<const SettingDecl*> settings_declared() {
    std::vector<const SettingDecl*> out;
    for (const auto& [key, decl] : registry())
        out.push_back(&decl);
    return out;
}

// Worded to complete the "must be ..." sentence in settings_check().
std::string setting_allowed(const SettingDecl& d) {
    switch (d.kind) {
    case SettingKind::Flag:
        return "0 or 1";
    case SettingKind::Number: {
        std::string s = "a number from " + shown(d, d.min) + " to " + shown(d, d.max);
        if (d.step > 1)
            s += " in steps of " + shown(d, d.step);
        return s;
    }
    case SettingKind::Decimal:
        if (d.min == 0 && d.max == UINT64_MAX)
            return "an unsigned decimal number";
        return "a decimal number from " + shown(d, d.min) + " to " + shown(d, d.max);
    case SettingKind::Names: {
        std::string s = "one of ";
        for (size_t i = 0; i < d.names.size(); ++i)
            s += (i ? ", " : "") + d.names[i];
        return s;
    }
    case SettingKind::HexBytes:
        // A fixed length is given in digits, two per byte: 16 bytes read as "32 hex digits".
        if (d.min == d.max)
            return std::to_string(d.min * 2) + " hex digits";
        return "hex digits for " + std::to_string(d.min) + " to " + std::to_string(d.max) +
               " bytes";
    case SettingKind::Pair:
        return "K:MASK, two numbers from 0 to " + shown(d, d.max);
    case SettingKind::Path:
        return "a file name";
    case SettingKind::Text:
        return d.allowed;
    }
    return {};
}

std::string setting_type_word(const SettingDecl& d) {
    auto range = [&](const char* kind) {
        // The parentheses make ":" join a std::string first; two C strings cannot be added. Min 4,
        // max 20 and step 8 give "int:4..20/8".
        std::string s = kind + (":" + shown(d, d.min)) + ".." + shown(d, d.max);
        if (d.step > 1)
            s += "/" + shown(d, d.step);
        return s;
    };
    switch (d.kind) {
    case SettingKind::Flag:
        return "flag";
    case SettingKind::Number:
        return range(d.show_hex ? "hex" : "int");
    case SettingKind::Decimal:
        return range("decimal");
    case SettingKind::Names: {
        std::string s = "enum:";
        for (size_t i = 0; i < d.names.size(); ++i)
            s += (i ? "|" : "") + d.names[i];
        return s;
    }
    case SettingKind::HexBytes:
        return "hexbytes:" + std::to_string(d.min) + ".." + std::to_string(d.max);
    case SettingKind::Pair:
        return "pair:0.." + shown(d, d.max);
    case SettingKind::Path:
        return "path";
    case SettingKind::Text:
        return "text";
    }
    return {};
}

// Returns an empty string when all values pass, else the message for the first failure in key
// order. value_of() reuses it with a single entry to get the same wording.
std::string settings_check(const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        auto it = registry().find(key);
        if (it == registry().end()) {
            return "unknown setting \"" + key + "\" (in " + key + "=" + value +
                   "): vela-sim --list-settings lists the known ones";
        }
        if (!valid(it->second, value))
            return key + " must be " + setting_allowed(it->second) + ", not \"" + value + "\"";
    }
    return {};
}

// The lookup is made only to end the boot on an undeclared key. It lists the kinds kind_name()
// knows, so a new kind has to be added here and in setting_text().
bool setting_given(const std::string& key) {
    (void)declared(
        key,
        {SettingKind::Flag,
         SettingKind::Number,
         SettingKind::Decimal,
         SettingKind::Names,
         SettingKind::HexBytes,
         SettingKind::Pair,
         SettingKind::Path,
         SettingKind::Text});
    // True only for a value supplied with the boot options; a default does not count.
    return boot_options().settings.count(key) != 0;
}

bool setting_flag(const std::string& key) {
    return value_of(declared(key, {SettingKind::Flag})) == "1";
}

uint64_t setting_number(const std::string& key) {
    const SettingDecl& d = declared(key, {SettingKind::Number, SettingKind::Decimal});
    const std::string v = value_of(d);
    uint64_t x = 0;
    if (v.empty())
        end_boot(EndReason::Error, "setting " + key + " has no default: read it once given");
    // The result can be ignored: value_of() has already parsed this text under the same decimal
    // rule.
    parse_number(v, d.kind == SettingKind::Decimal, x);
    return x;
}

std::string setting_name(const std::string& key) {
    return value_of(declared(key, {SettingKind::Names}));
}

std::vector<uint8_t> setting_bytes(const std::string& key) {
    std::vector<uint8_t> out;
    const std::string v = value_of(declared(key, {SettingKind::HexBytes}));
    if (!v.empty())
        parse_hex_bytes(v, out);
    return out;
}

std::pair<uint64_t, uint64_t> setting_pair(const std::string& key) {
    const std::string v = value_of(declared(key, {SettingKind::Pair}));
    if (v.empty())
        end_boot(EndReason::Error, "setting " + key + " has no default: read it once given");
    uint64_t a = 0, b = 0;
    // The colon is certain to be found, since valid() refuses a pair without one.
    size_t colon = v.find(':');
    parse_number(v.substr(0, colon), false, a);
    parse_number(v.substr(colon + 1), false, b);
    return {a, b};
}

std::string setting_text(const std::string& key) {
    const SettingDecl& d = declared(
        key,
        {SettingKind::Path,
         SettingKind::Text,
         SettingKind::Flag,
         SettingKind::Number,
         SettingKind::Decimal,
         SettingKind::Names,
         SettingKind::HexBytes,
         SettingKind::Pair});
    // Returns the text as spelled, so "0x10" is not converted, and empty if there is neither a
    // value nor a default.
    return value_of(d);
}

} // namespace sim
