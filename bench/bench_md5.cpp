// Digests the same 64 MiB with our own MD5 and with Cryptdll's, side by side,
// and prints the throughput of each and the ratio of their times.
#include <cstdio>
#include <cstring>
#include <vector>
#include <windows.h>
#include "base/Md5.h"

namespace {

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f) {
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

template <class Fn>
double Time(Fn fn) {
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    fn();
    QueryPerformanceCounter(&b);
    return Seconds(a, b, f);
}

}  // namespace

int main() {
    const size_t size = size_t(64) << 20;
    std::vector<uint8_t> data(size);
    uint32_t x = 2463534242u;
    for (auto& b : data) {  // xorshift: cheap, incompressible bytes
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }

    uint8_t own[16], sys[16];
    if (!Md5DigestSystem(data.data(), 16, sys)) {
        printf("Cryptdll's MD5 functions are not available: nothing to compare with\n");
        return 0;
    }
    const int runs = 7;
    // Interleaved, best of a few runs each: both see the same machine load and
    // the least disturbed run counts.
    double tOwn = 1e30, tSys = 1e30;
    for (int r = 0; r < runs; ++r) {
        double a = Time([&] { Md5DigestBuiltin(data.data(), size, own); });
        double b = Time([&] { Md5DigestSystem(data.data(), size, sys); });
        if (a < tOwn) tOwn = a;
        if (b < tSys) tSys = b;
    }
    const double mib = double(size) / (1 << 20);
    printf("MD5 of %.0f MiB (best of %d runs each)\n", mib, runs);
    printf("  own implementation : %8.1f MB/s  (%.3f s)\n", double(size) / 1e6 / tOwn, tOwn);
    printf("  Cryptdll           : %8.1f MB/s  (%.3f s)\n", double(size) / 1e6 / tSys, tSys);
    printf("  digests %s\n", memcmp(own, sys, 16) == 0 ? "agree" : "DIFFER");
    const double ratio = tOwn / tSys;
    printf("  time ratio own/system: %.3f  -> %s the 1.25x limit\n", ratio, ratio <= 1.25 ? "within" : "OUTSIDE");
    return 0;
}
