// Stands in for ffmpeg.exe in the Wine tests of papermoons-capture.exe:
// copies its standard input, the raw frames, into the file its last
// argument names ("file:PATH"). With FAKE_FFMPEG_FAIL set it reads one
// frame's worth, says on standard error that it cannot write the file, and
// ends with status 3; with FAKE_FFMPEG_STALL it opens the file and then
// never reads; with FAKE_FFMPEG_OUTPUT (a file's name) it takes the frames
// and writes that file's bytes instead, as if it had encoded them.
// As a decoder (its last argument "pipe:1") it copies the file after "-i",
// raw RGB24 frames of 320x200, to its standard output; FAKE_FFMPEG_FAIL
// makes it say that it cannot read the file and end with status 3. An input
// with a %d field is a numbered series, read as ffmpeg's image2 demuxer
// reads one, which must be asked for with "-f image2": its files from
// number 1 on, each copied in turn. Built with FAKE_PROBE it stands in for
// ffprobe.exe and says that the file holds 320x200 video at 70 frames a
// second, or a series of 320x200 pictures.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring input_of(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (wcscmp(argv[i], L"-i") == 0) {
            std::wstring name = argv[i + 1];
            if (name.rfind(L"file:", 0) == 0) name.erase(0, 5);
            return name;
        }
    return {};
}

bool series_asked(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc && wcscmp(argv[i], L"-i") != 0; ++i)
        if (wcscmp(argv[i], L"-f") == 0 && wcscmp(argv[i + 1], L"image2") == 0) return true;
    return false;
}

// Copies the file to standard output: 0, or 1 once the reader has enough.
int copy_out(HANDLE in) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::vector<char> buffer(1 << 16);
    DWORD n = 0;
    while (ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
        DWORD written = 0;
        if (!WriteFile(out, buffer.data(), n, &written, nullptr) || written != n) return 1;
    }
    return 0;
}

[[maybe_unused]] int decode(int argc, wchar_t** argv) {
    const std::wstring name = input_of(argc, argv);
    if (std::getenv("FAKE_FFMPEG_FAIL") != nullptr) {
        std::fwprintf(stderr, L"[matroska,webm @ 0000] file:%ls: Invalid data found when processing input\n", name.c_str());
        return 3;
    }
    if (name.find(L'%') != std::wstring::npos) {
        if (!series_asked(argc, argv)) {
            std::fwprintf(stderr, L"file:%ls: No such file or directory\n", name.c_str());
            return 5;
        }
        for (int number = 1;; ++number) {
            wchar_t file[4096];
            if (std::swprintf(file, 4096, name.c_str(), number) < 0) return 6;
            const HANDLE in = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (in == INVALID_HANDLE_VALUE) return number > 1 ? 0 : 4;
            const int ended = copy_out(in);
            CloseHandle(in);
            if (ended != 0) return 0;  // the reader has enough
        }
    }
    const HANDLE in = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return 4;
    copy_out(in);
    CloseHandle(in);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
#ifdef FAKE_PROBE
    const bool series = input_of(argc, argv).find(L'%') != std::wstring::npos && series_asked(argc, argv);
    const std::string said = std::string("width=320\nheight=200\nr_frame_rate=70/1\nformat_name=") +
                             (series ? "image2\n" : "matroska,webm\n");
    DWORD told = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), said.data(), static_cast<DWORD>(said.size()), &told, nullptr);
    return input_of(argc, argv).empty() ? 1 : 0;
#endif
    if (wcscmp(argv[argc - 1], L"pipe:1") == 0) return decode(argc, argv);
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
    const char* instead = std::getenv("FAKE_FFMPEG_OUTPUT");
    while (ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
        DWORD written = 0;
        if (instead == nullptr && (!WriteFile(out, buffer.data(), n, &written, nullptr) || written != n)) return 5;
    }
    if (instead != nullptr) {
        const HANDLE file = CreateFileA(instead, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 6;
        while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
            DWORD written = 0;
            if (!WriteFile(out, buffer.data(), n, &written, nullptr) || written != n) return 5;
        }
        CloseHandle(file);
    }
    CloseHandle(out);
    return 0;
}
