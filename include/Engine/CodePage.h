// The characters of a Windows code page, from the C library's converter:
// shared by the font baker and the font loader, so that both name the same
// UTF-16 code unit for every byte.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The UTF-16 code unit of every byte of the code page; 0 where the code page
// defines no character. False when the converter does not know the code page.
inline bool CodePageUnits(unsigned codePage, uint16_t (&units)[256])
{
    const std::string name = "CP" + std::to_string(codePage);
    iconv_t convert = iconv_open("UTF-16LE", name.c_str());
    if (convert == reinterpret_cast<iconv_t>(-1))
        return false;
    for (int code = 0; code < 256; ++code) {
        char in = static_cast<char>(code);
        unsigned char out[4] = {};
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof(out);
        iconv(convert, nullptr, nullptr, nullptr, nullptr);
        const bool ok = iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                        sizeof(out) - outLeft == 2;
        units[code] = ok ? static_cast<uint16_t>(out[0] | (out[1] << 8)) : 0;
    }
    iconv_close(convert);
    return true;
}
