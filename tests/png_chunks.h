// A PNG file's chunks, read the way the PNG format lays them out: the
// eight-byte signature, then each chunk's length (4 bytes, big-endian), its
// type, its data and the CRC-32 of type and data. The CRC is worked out here
// bit by bit from the format's polynomial, apart from zlib, which the
// capture tool uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PngChunk {
    std::string type;
    std::string data;
    bool crc_ok = false;
};

struct PngChunks {
    bool signature_ok = false;
    bool whole = false;  // the last chunk ends at the end of the file
    std::vector<PngChunk> chunks;

    std::string types() const {
        std::string all;
        for (const PngChunk& c : chunks) all += (all.empty() ? "" : " ") + c.type;
        return all;
    }
    const PngChunk* find(const std::string& type) const {
        for (const PngChunk& c : chunks)
            if (c.type == type) return &c;
        return nullptr;
    }
};

inline std::uint32_t png_be32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<unsigned char>(s[at + 3]);
}

// CRC-32 with the reflected polynomial 0xedb88320, as PNG defines it.
inline std::uint32_t png_crc(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char ch : bytes) {
        crc ^= static_cast<unsigned char>(ch);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

inline PngChunks read_png_chunks(const std::string& file) {
    PngChunks result;
    static const std::string SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    result.signature_ok = file.compare(0, 8, SIGNATURE) == 0;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = png_be32(file, at);
        if (length > file.size() - at - 12) break;
        PngChunk c;
        c.type = file.substr(at + 4, 4);
        c.data = file.substr(at + 8, length);
        c.crc_ok = png_crc(file.substr(at + 4, 4 + length)) == png_be32(file, at + 8 + length);
        result.chunks.push_back(std::move(c));
        at += 12 + length;
    }
    result.whole = at == file.size();
    return result;
}
