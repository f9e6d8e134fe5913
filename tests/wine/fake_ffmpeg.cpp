// Stands in for ffmpeg.exe in the Wine tests of papermoons-capture.exe:
// copies its standard input, the raw frames, into the file its last
// argument names ("file:PATH"). With FAKE_FFMPEG_FAIL set it reads one
// frame's worth, says on standard error that it cannot write the file, and
// ends with status 3; with FAKE_FFMPEG_STALL it opens the file and then
// never reads.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring path = argv[argc - 1];
    if (path.rfind(L"file:", 0) == 0) path.erase(0, 5);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::vector<char> buffer(1 << 16);
    DWORD n = 0;
    if (std::getenv("FAKE_FFMPEG_FAIL") != nullptr) {
        ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
        std::fwprintf(stderr, L"[out#0 @ 0000] Error opening output %ls: Invalid argument\n", argv[argc - 1]);
        return 3;
    }
    const HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 4;
    if (std::getenv("FAKE_FFMPEG_STALL") != nullptr) Sleep(INFINITE);
    while (ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
        DWORD written = 0;
        if (!WriteFile(out, buffer.data(), n, &written, nullptr) || written != n) return 5;
    }
    CloseHandle(out);
    return 0;
}
