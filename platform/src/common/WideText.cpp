/*
 * Encodes wide text as UTF-8 by each character's code-point range, in one to four bytes, and stops
 * before the first character that would not fit in maxBytes.
 */
#include "common/WideText.h"

namespace qf {

std::string WideToUtf8(LPCWSTR text, size_t maxBytes)
{
    std::string out;
    // A null pointer gives an empty string.
    for (; text && *text; ++text) {
        const unsigned long c = static_cast<unsigned long>(*text);
        char bytes[4];
        size_t length;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            length = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            length = 2;
        } else if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            length = 3;
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            length = 4;
        } else {
            bytes[0] = '?';
            length = 1;
        }
        // The remaining room never underflows because every append is checked first. For example,
        // with maxBytes 5, "aé€" stops after "aé" (3 bytes), since € needs 3.
        if (length > maxBytes - out.size())
            break;
        out.append(bytes, length);
    }
    return out;
}

}  // namespace qf
