/* Hexadecimal text to bytes. Pure: any thread or interrupt may call; null pointers fail
 * vela_check. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* '0'-'9', 'A'-'F', 'a'-'f'; false (nibble untouched) otherwise. */
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
/* Two digits, high first. */
bool hex_char_to_uint8(char hi, char low, uint8_t* value);
/* Decodes pairs until the text ends or a pair fails; a last single digit is ignored. The result
 * is that of the last pair tried (false for an empty text); the bytes of the pairs before a
 * failing one are stored. */
bool hex_chars_to_uint8(const char* str, uint8_t* bytes);

#ifdef __cplusplus
}
#endif
