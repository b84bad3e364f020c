#pragma once

// Small disc images made in memory for the tests of the emulated driver
// library: just enough structure for each format to be recognised.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testimages {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& b, size_t at, const char* text) { memcpy(b.data() + at, text, strlen(text)); }

inline void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A primary volume descriptor and a terminator, in a 2048-byte sector layout
// starting at 'base' (sector 16 of the volume), describing 'blocks' blocks.
inline void PutIsoDescriptors(Bytes& b, size_t pvd, size_t terminator, uint32_t blocks) {
    b[pvd] = 1;
    Put(b, pvd + 1, "CD001");
    b[pvd + 6] = 1;
    Put32(b, pvd + 80, blocks);  // volume space size, both-endian
    for (int i = 0; i < 4; ++i) b[pvd + 84 + i] = static_cast<uint8_t>(blocks >> (8 * (3 - i)));
    b[pvd + 128] = 0x00;  // logical block size 2048, both-endian
    b[pvd + 129] = 0x08;
    b[pvd + 130] = 0x08;
    b[terminator] = 255;
    Put(b, terminator + 1, "CD001");
    b[terminator + 6] = 1;
}

// The smallest ISO 9660 image: 18 sectors of 2048 bytes.
inline Bytes Iso9660(uint32_t sectors = 18) {
    Bytes b(sectors * 2048u, 0);
    PutIsoDescriptors(b, 16 * 2048, 17 * 2048, sectors);
    return b;
}

// A UDF volume: recognition sequence BEA01/NSR02/TEA01 and an anchor at 256.
inline Bytes Udf(bool goodChecksum = true) {
    Bytes b(300 * 2048, 0);
    const char* ids[] = {"BEA01", "NSR02", "TEA01"};
    for (int i = 0; i < 3; ++i) {
        Put(b, (16 + i) * 2048 + 1, ids[i]);
        b[(16 + i) * 2048 + 6] = 1;
    }
    size_t tag = 256 * 2048;
    b[tag] = 2;      // anchor volume descriptor pointer
    b[tag + 2] = 2;  // descriptor version
    Put32(b, tag + 12, 256);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = static_cast<uint8_t>(sum + b[tag + i]);
    b[tag + 4] = static_cast<uint8_t>(goodChecksum ? sum : sum + 1);
    return b;
}

inline void PutSync(Bytes& b, size_t at, uint8_t mode) {
    b[at] = 0;
    memset(b.data() + at + 1, 0xFF, 10);
    b[at + 11] = 0;
    b[at + 15] = mode;
}

// ISO 9660 in raw 2352-byte mode 1 sectors.
inline Bytes RawIso(uint32_t sectors = 18) {
    Bytes b(sectors * 2352u, 0);
    for (uint32_t s = 0; s < sectors; ++s) PutSync(b, s * 2352, 1);
    PutIsoDescriptors(b, 16 * 2352 + 16, 17 * 2352 + 16, sectors);
    return b;
}

// Raw sectors without a file system (an audio or unknown data track).
inline Bytes RawPlain(uint32_t sectors = 4) {
    Bytes b(sectors * 2352u, 0x11);
    for (uint32_t s = 0; s < sectors; ++s) PutSync(b, s * 2352, 1);
    return b;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Cue(const std::string& binName) {
    return Text("REM made by a test\r\nFILE \"" + binName +
                "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
}

inline Bytes Ccd() { return Text("[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=4\r\nSessions=1\r\n"); }

inline Bytes Mds() {
    Bytes b(128, 0);
    Put(b, 0, "MEDIA DESCRIPTOR");
    b[16] = 1;
    b[17] = 3;
    return b;
}

// A Nero image with a version 2 ("NER5") or version 1 ("NERO") footer
// pointing at its chunk list.
inline Bytes Nero(bool version2, uint64_t chunkOffset = 0, const char* chunk = "CUEX") {
    const size_t data = 4 * 2048, footer = version2 ? 12 : 8;
    Bytes b(data + 16 + footer, 0);
    if (!chunkOffset) chunkOffset = data;
    Put(b, data, chunk);
    size_t at = data + 16;
    Put(b, at, version2 ? "NER5" : "NERO");
    for (size_t i = 0; i < footer - 4; ++i) b[b.size() - 1 - i] = static_cast<uint8_t>(chunkOffset >> (8 * i));
    return b;
}

inline Bytes Garbage(size_t size, uint32_t seed = 12345) {
    Bytes b(size);
    for (auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

}  // namespace testimages
