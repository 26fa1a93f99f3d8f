// The main firmware input: a raw binary with its load address, an ELF (its loadable segments at
// their physical addresses), or an existing DfuSe file. The result is a DfuSe file the device
// accepts; a DfuSe file in the dfuse-pack convention is rewritten, with a note saying so.
#pragma once

#include "dfuse.h"

#include <optional>
#include <string>

namespace vela_pkg {

struct FirmwareResult {
    Bytes dfu;
    std::vector<std::string> notes; // printed to the user
    std::string error;              // non-empty: refused
};

FirmwareResult load_firmware(
    const Bytes& input,
    const std::string& name,
    std::optional<uint32_t> address,
    uint32_t flash_end);

// Loadable segments of an ELF32 little-endian file merged into page-aligned elements (gaps inside
// a page filled with 0xFF, which is what the page's erase leaves there anyway).
std::optional<std::vector<Element>> elf_elements(const Bytes& elf, std::string* error);

} // namespace vela_pkg
