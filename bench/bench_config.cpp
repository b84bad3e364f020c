// The configuration store against the raw file work underneath it, measured
// side by side in one run (rounds interleaved, medians printed).
//
// 1. A file of the program's own shape (ten history entries, the settings, the
//    file-dialog folder): one round is what dkctool set or a start of the
//    program does, a store made, loaded, one value changed and saved. The
//    floor is the plain file work for a file of that size: read it, write a
//    temporary file beside it and rename that over it. Aim: within 1.5x.
//    A second floor adds the re-read that Save must make under the file mutex
//    to take in other processes' changes, for reference.
// 2. The same round for 1,000, 10,000 and 100,000 values across 100 sections:
//    the time per value shows how the cost grows (N log N: the sorted maps).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include "config/ConfigFile.h"
#include "BenchSupport.h"
#include "TestSupport.h"

namespace {

using dkbench::Median;

std::wstring History(int round) {
    std::wstring text;
    for (int i = 0; i < 10; ++i)
        text += (i ? L" \"" : L"\"") + std::wstring(L"D:\\Users\\someone\\Downloads\\images\\disc image ") +
                std::to_wstring((round + i) % 10) + L".iso\"";
    return text;
}

void MakeProgramFile(const std::wstring& path) {
    DeleteFileW(path.c_str());
    KvConfigFile store;
    store.Load(path);
    store.SetString(L"history_section", L"file_list", History(0));
    store.SetInt(L"set_section", L"persistent", 1);
    store.SetInt(L"set_section", L"autorun", 1);
    store.SetString(L"fd_section", L"fd_initial_dir", L"D:\\Users\\someone\\Downloads\\images\\");
    store.Save();
}

void MakeLargeFile(const std::wstring& path, int values) {
    DeleteFileW(path.c_str());
    KvConfigFile store;
    store.Load(path);
    const int sections = 100;
    for (int i = 0; i < values; ++i) {
        std::wstring section = L"section_" + std::to_wstring(i % sections);
        std::wstring key = L"key_" + std::to_wstring(i);
        switch (i % 3) {
        case 0:
            store.SetInt(section, key, i);
            break;
        case 1:
            store.SetString(section, key, L"C:\\images\\disc " + std::to_wstring(i) + L".iso");
            break;
        default:
            store.SetBinary(section, key, std::vector<uint8_t>(16, uint8_t(i)));
            break;
        }
    }
    store.Save();
}

// Load, change one value, Save.
template <class Change>
double StoreRound(const std::wstring& path, Change change) {
    double start = (dktest::NowMs() / 1000.0);
    KvConfigFile store;
    store.Load(path);
    change(store);
    store.Save();
    return (dktest::NowMs() / 1000.0) - start;
}

void ReadWhole(const std::wstring& path, std::vector<uint8_t>* bytes) {
    HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size;
    GetFileSizeEx(in, &size);
    bytes->resize(size_t(size.QuadPart));
    DWORD got = 0;
    ReadFile(in, bytes->data(), DWORD(bytes->size()), &got, nullptr);
    CloseHandle(in);
}

// The plain file work: read the file (twice with reread), write a temporary
// file beside it, rename it over.
double FloorRound(const std::wstring& path, const std::wstring& temp, bool reread) {
    double start = (dktest::NowMs() / 1000.0);
    std::vector<uint8_t> bytes;
    ReadWhole(path, &bytes);
    if (reread) ReadWhole(path, &bytes);
    HANDLE out = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    DWORD put = 0;
    WriteFile(out, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(out);
    MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return (dktest::NowMs() / 1000.0) - start;
}

struct Figures {
    double store, floor, floorReread;
};

template <class Change>
Figures Measure(const std::wstring& path, const std::wstring& floorPath, const std::wstring& temp, int rounds,
                Change change) {
    CopyFileW(path.c_str(), floorPath.c_str(), FALSE);
    StoreRound(path, [&](KvConfigFile& s) { change(s, -1); });  // warm up caches and the MD5 library
    FloorRound(floorPath, temp, true);
    std::vector<double> store, floor, floorReread;
    for (int r = 0; r < rounds; ++r) {  // interleaved, so all see the same machine
        store.push_back(StoreRound(path, [&](KvConfigFile& s) { change(s, r); }));
        floor.push_back(FloorRound(floorPath, temp, false));
        floorReread.push_back(FloorRound(floorPath, temp, true));
    }
    return {Median(store), Median(floor), Median(floorReread)};
}

}  // namespace

int main() {
    dktest::TempDir dir;
    std::wstring path = dir / L"DravikCD.dkc";
    std::wstring floorPath = dir / L"floor.dkc";
    std::wstring temp = dir / L"floor.tmp";

    MakeProgramFile(path);
    Figures f = Measure(path, floorPath, temp, 1001, [](KvConfigFile& store, int round) {
        store.SetString(L"history_section", L"file_list", History(round + 1));
    });
    std::printf("program's own file: %zu bytes\n", dktest::ReadBytes(path).size());
    std::printf("  load + change + save %8.3f ms\n", f.store * 1e3);
    std::printf("  floor: read, replace %8.3f ms   ratio %.2f (aim: 1.5 at most)\n", f.floor * 1e3, f.store / f.floor);
    std::printf("  floor with re-read   %8.3f ms   ratio %.2f\n\n", f.floorReread * 1e3, f.store / f.floorReread);

    std::printf("%9s %10s %12s %12s %7s %14s\n", "values", "file KiB", "store ms", "floor ms", "ratio",
                "store us/value");
    for (int values : {1000, 10000, 100000}) {
        MakeLargeFile(path, values);
        int rounds = values >= 100000 ? 9 : values >= 10000 ? 31 : 101;
        Figures g = Measure(path, floorPath, temp, rounds,
                            [](KvConfigFile& store, int round) { store.SetInt(L"section_7", L"key_7", round); });
        std::printf("%9d %10.1f %12.3f %12.3f %7.2f %14.3f\n", values, dktest::ReadBytes(path).size() / 1024.0,
                    g.store * 1e3, g.floor * 1e3, g.store / g.floor, g.store * 1e6 / values);
    }
    return 0;
}
