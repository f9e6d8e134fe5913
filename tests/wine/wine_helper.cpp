// What the Wine tests do on the Windows side of the player and screensaver:
//   wine_helper resize W H   gives the player's window a client area of W x H
//   wine_helper close        asks the player's window to close (WM_CLOSE)
//   wine_helper preview SCR SECONDS
//                            makes a 320x240 window at 100,100 titled
//                            "Preview host", runs SCR /p with it, closes the
//                            window after SECONDS and ends with the status
//                            SCR ends with (101 to 105 when a step failed,
//                            106 when SCR made no child window filling it)
//   wine_helper screensavers lists the screensavers as the settings find
//                            them, one a line in UTF-8: NAME|FILE|icon (or
//                            no icon), each .scr in the system folder with
//                            the name its string 1 gives
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
HWND player() { return FindWindowW(L"PaperMoons", nullptr); }

int resize(int w, int h) {
    const HWND hwnd = player();
    if (hwnd == nullptr) return 101;
    RECT r{0, 0, w, h};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
    if (!SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return 102;
    return 0;
}

int close_player() {
    const HWND hwnd = player();
    if (hwnd == nullptr) return 101;
    return PostMessageW(hwnd, WM_CLOSE, 0, 0) ? 0 : 102;
}

LRESULT CALLBACK host_procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(w), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 1;
    }
    return DefWindowProcW(hwnd, message, w, l);
}

int preview(const wchar_t* saver, int seconds) {
    WNDCLASSW c{};
    c.lpfnWndProc = host_procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"PreviewHost";
    if (RegisterClassW(&c) == 0) return 101;
    RECT r{0, 0, 320, 240};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    const HWND host = CreateWindowExW(0, L"PreviewHost", L"Preview host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                      100, 100, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                      c.hInstance, nullptr);
    if (host == nullptr) return 102;
    ShowWindow(host, SW_SHOWNORMAL);
    std::wstring command = L"\"" + std::wstring(saver) + L"\" /p " +
                           std::to_wstring(reinterpret_cast<std::uintptr_t>(host));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 103;
    CloseHandle(pi.hThread);
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    MSG m;
    while (GetTickCount64() < end) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) return 104;  // ended too early
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    // The preview is a child of the host that fills it.
    const HWND child = FindWindowExW(host, nullptr, L"PaperMoons", nullptr);
    RECT inside{}, outside{};
    if (child != nullptr) GetClientRect(child, &inside);
    GetClientRect(host, &outside);
    const bool fills = child != nullptr && IsWindowVisible(child) && EqualRect(&inside, &outside) &&
                       (GetWindowLongPtrW(child, GWL_STYLE) & WS_CHILD) != 0;
    DestroyWindow(host);
    if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        return 105;
    }
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    return fills ? static_cast<int>(status) : 106;
}
std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

int screensavers() {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 101;
    const std::wstring folder(system, length);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*.scr").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 102;
    do {
        const std::wstring file = found.cFileName;
        const HMODULE module = LoadLibraryExW((folder + L"\\" + file).c_str(), nullptr,
                                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        wchar_t name[256] = L"";
        bool icon = false;
        if (module != nullptr) {
            LoadStringW(module, 1, name, 256);
            icon = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)) != nullptr;  // RT_GROUP_ICON
            FreeLibrary(module);
        }
        const std::string line = utf8(name[0] != L'\0' ? name : file) + "|" + utf8(file) + (icon ? "|icon\n" : "|no icon\n");
        std::fwrite(line.data(), 1, line.size(), stdout);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring what = argc > 1 ? argv[1] : L"";
    if (what == L"resize" && argc == 4) return resize(_wtoi(argv[2]), _wtoi(argv[3]));
    if (what == L"close" && argc == 2) return close_player();
    if (what == L"preview" && argc == 4) return preview(argv[2], _wtoi(argv[3]));
    if (what == L"screensavers" && argc == 2) return screensavers();
    std::fputs("usage: wine_helper resize W H | close | preview SCR SECONDS | screensavers\n", stderr);
    return 2;
}
