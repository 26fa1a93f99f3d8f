/*
 * Decodes hex text in three layers, digit to nibble, pair to byte and string to bytes, each
 * passing a bad digit up as false.
 */
#include "hex.h"

#include <core/check.h>

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    vela_check(nibble);
    if (c >= '0' && c <= '9') {
        *nibble = uint8_t(c - '0');
    } else if (c >= 'A' && c <= 'F') {
        *nibble = uint8_t(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
        *nibble = uint8_t(c - 'a' + 10);
    } else {
        return false;
    }
    return true;
}

bool hex_char_to_uint8(char hi, char low, uint8_t* value) {
    vela_check(value);
    uint8_t h, l;
    // Decoding into locals leaves *value untouched when either digit is bad.
    if (!hex_char_to_hex_nibble(hi, &h) || !hex_char_to_hex_nibble(low, &l))
        return false;
    *value = uint8_t(h << 4 | l);
    return true;
}

bool hex_chars_to_uint8(const char* str, uint8_t* bytes) {
    vela_check(str && bytes);
    bool result = false;
    // str[1] is read only once str[0] is known not to be the terminator.
    while (str[0] != '\0' && str[1] != '\0') {
        result = hex_char_to_uint8(str[0], str[1], bytes);
        if (!result)
            break;
        bytes++;
        str += 2;
    }
    return result;
}
