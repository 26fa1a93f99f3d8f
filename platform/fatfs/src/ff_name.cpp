/* Names: UTF-8 to UTF-16 and back, case folding, and the checksums of names and entry sets. */
#include "ff_internal.h"

// Decodes one character and moves *p past it. On a malformed sequence it returns 0xFFFFFFFF and
// leaves *p where it was. At the end of the string it returns 0, with *p one past the NUL, so a
// caller must stop there.
DWORD ff_utf8_decode(const TCHAR** p) {
    const BYTE* s = (const BYTE*)*p;
    DWORD c = *s++;
    int more = 0;
    if (c >= 0x80) {
        if ((c & 0xE0) == 0xC0) {
            c &= 0x1F;
            more = 1;
        } else if ((c & 0xF0) == 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if ((c & 0xF8) == 0xF0) {
            c &= 0x07;
            more = 3;
        } else {
            return 0xFFFFFFFF;
        }
        // A NUL is not a continuation byte, so a string cut off inside a sequence fails here
        // before anything beyond its end is read.
        for (int i = 0; i < more; i++) {
            if ((*s & 0xC0) != 0x80)
                return 0xFFFFFFFF;
            c = c << 6 | (*s++ & 0x3F);
        }
        // Smallest value for each count of continuation bytes, which rejects overlong forms: C0 80
        // decodes to 0, below 0x80, so it cannot pass for a NUL.
        static const DWORD min[4] = {0, 0x80, 0x800, 0x10000};
        if (c < min[more] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
            return 0xFFFFFFFF;
    }
    *p = (const TCHAR*)s;
    return c;
}

// Returns the bytes written without the NUL, or 0 when they do not fit. An empty name returns 1,
// which keeps 0 free to mean failure.
UINT ff_utf16_to_utf8(const WCHAR* src, UINT n, TCHAR* dst, UINT room) {
    UINT o = 0;
    for (UINT i = 0; i < n; i++) {
        DWORD c = src[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) {
            // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        }
        BYTE t[4];
        UINT k;
        if (c < 0x80) {
            t[0] = (BYTE)c;
            k = 1;
        } else if (c < 0x800) {
            t[0] = (BYTE)(0xC0 | c >> 6);
            t[1] = (BYTE)(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            t[0] = (BYTE)(0xE0 | c >> 12);
            t[1] = (BYTE)(0x80 | (c >> 6 & 0x3F));
            t[2] = (BYTE)(0x80 | (c & 0x3F));
            k = 3;
        } else {
            t[0] = (BYTE)(0xF0 | c >> 18);
            t[1] = (BYTE)(0x80 | (c >> 12 & 0x3F));
            t[2] = (BYTE)(0x80 | (c >> 6 & 0x3F));
            t[3] = (BYTE)(0x80 | (c & 0x3F));
            k = 4;
        }
        // Reaching room exactly is also too much, because the NUL still needs a byte.
        if (o + k >= room)
            return 0;
        memcpy(dst + o, t, k);
        o += k;
    }
    if (o >= room)
        return 0;
    dst[o] = 0;
    return o ? o : 1;
}

/* Our own folding for FAT names: Latin, Greek and Cyrillic letters, the ranges where the
 * lower and upper case differ by a fixed step. */
WCHAR ff_wtoupper(WCHAR c) {
    if (c < 0x80)
        return c >= 'a' && c <= 'z' ? (WCHAR)(c - 0x20) : c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return (WCHAR)(c - 0x20);
    // The upper case of this letter lies outside its own block, so the fixed step above does not
    // fit it.
    if (c == 0xFF)
        return 0x178;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        /* pairs, even upper, except 0x139-0x148 and 0x179-0x17E where odd is upper */
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c & 1) ? c : (WCHAR)(c - 1);
        return (c & 1) ? (WCHAR)(c - 1) : c;
    }
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2)
        return (WCHAR)(c - 0x20);
    if (c >= 0x430 && c <= 0x44F)
        return (WCHAR)(c - 0x20);
    if (c >= 0x450 && c <= 0x45F)
        return (WCHAR)(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A)
        return (WCHAR)(c - 0x20);
    return c;
}

/* exFAT folds with the volume's own table */
WCHAR ff_xtoupper(const FATFS* fs, WCHAR c) {
    UINT lo = 0, hi = fs->n_upcase;
    while (lo < hi) {
        UINT mid = (lo + hi) / 2;
        WORD from = fs->upcase[mid * 2];
        if (from == c)
            return fs->upcase[mid * 2 + 1];
        if (from < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return c;
}

// Rotates the sum right by one bit and adds the next of the 11 name bytes; the cast drops the
// carry.
BYTE ff_sum_sfn(const BYTE* sfn) {
    BYTE sum = 0;
    for (int i = 0; i < 11; i++)
        sum = (BYTE)((sum >> 1) + (sum << 7) + sfn[i]);
    return sum;
}

WORD ff_xdir_sum(const BYTE* set, UINT bytes) {
    WORD sum = 0;
    for (UINT i = 0; i < bytes; i++) {
        // The stored checksum lies inside the bytes it covers, so its own two bytes are left out.
        if (i == XDIR_SetSum || i == XDIR_SetSum + 1)
            continue;
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

WORD ff_xname_sum(const FATFS* fs, const WCHAR* name) {
    WORD sum = 0;
    for (; *name; name++) {
        WCHAR c = ff_xtoupper(fs, *name);
        // The low byte goes in before the high byte, the order in which the name lies on disk.
        // Folding first gives names that differ only in case the same sum.
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c & 0xFF));
        sum = (WORD)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (c >> 8));
    }
    return sum;
}

// One step of a running sum: the caller starts at 0 and feeds the bytes in disk order, since the
// rotation makes the order count.
DWORD ff_xsum32(DWORD sum, BYTE b) {
    return ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + b;
}
