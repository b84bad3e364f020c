// Load plus Save of a configuration store after one value changed, against the
// floor of the same file work done plainly: read the file, write as many bytes
// to a new file and put it in place of the old one. Printed for 1,000, 10,000
// and 100,000 values across 100 sections; the ratio at 10,000 is the one to
// watch (at most 3), and the time per value shows how cost grows with size.
// The last column is the time of one MD5 over the body: Load must take one
// whole (it checks the digest), which the floor does not; Save digests only
// the part of the new body from the first changed byte on.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include "base/Md5.h"
#include "config/ConfigFile.h"
#include "TestSupport.h"

namespace {

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void MakeStore(const std::wstring& path, int values) {
    DeleteFileW(path.c_str());
    KvConfigFile store;
    store.Load(path);
    const int sections = 100;
    for (int i = 0; i < values; ++i) {
        std::wstring section = L"section_" + std::to_wstring(i % sections);
        std::wstring key = L"key_" + std::to_wstring(i);
        switch (i % 3) {
        case 0: store.SetInt(section, key, i); break;
        case 1: store.SetString(section, key, L"C:\\images\\disc " + std::to_wstring(i) + L".iso"); break;
        default: store.SetBinary(section, key, std::vector<uint8_t>(16, uint8_t(i))); break;
        }
    }
    store.Save();
}

// Load, change one value, Save: what the program does after each change.
double StoreRound(const std::wstring& path, int round) {
    double start = Now();
    KvConfigFile store;
    store.Load(path);
    store.SetInt(L"section_7", L"key_7", round);
    store.Save();
    return Now() - start;
}

// The plain file work of the same size: read, write a new file, replace.
double FloorRound(const std::wstring& path, const std::wstring& temp) {
    double start = Now();
    HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size;
    GetFileSizeEx(in, &size);
    std::vector<uint8_t> bytes(size_t(size.QuadPart));
    DWORD got = 0;
    ReadFile(in, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(in);
    HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(out, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(out);
    MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
    return Now() - start;
}

}  // namespace

int main() {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    std::wstring floorPath = dir / L"floor.dkc";
    std::wstring temp = dir / L"floor.tmp";
    std::printf("%9s %10s %12s %12s %7s %14s %10s\n", "values", "file KiB", "store ms", "floor ms", "ratio",
                "store us/value", "md5 ms");
    for (int values : {1000, 10000, 100000}) {
        MakeStore(path, values);
        CopyFileW(path.c_str(), floorPath.c_str(), FALSE);
        // Many rounds: the machine is shared, and the median must not follow its load.
        int rounds = values >= 100000 ? 15 : values >= 10000 ? 61 : 101;
        std::vector<double> store, plain;
        StoreRound(path, -1);  // warm up caches and the MD5 library
        FloorRound(floorPath, temp);
        for (int r = 0; r < rounds; ++r) {  // interleaved, so both see the same machine
            store.push_back(StoreRound(path, r));
            plain.push_back(FloorRound(floorPath, temp));
        }
        std::vector<uint8_t> bytes = dktest::ReadBytes(path);
        std::vector<double> digest;
        for (int r = 0; r < rounds; ++r) {
            uint8_t d[16];
            double start = Now();
            Md5Digest(bytes.data(), bytes.size(), d);
            digest.push_back(Now() - start);
        }
        double s = Median(store), f = Median(plain);
        std::printf("%9d %10.1f %12.3f %12.3f %7.2f %14.3f %10.3f\n", values, bytes.size() / 1024.0, s * 1e3,
                    f * 1e3, s / f, s * 1e6 / values, Median(digest) * 1e3);
    }
    return 0;
}
