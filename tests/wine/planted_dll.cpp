// A dwmapi.dll as someone might leave it beside a downloaded program: when
// a process loads it, its DllMain writes dwmapi-loaded.txt into the DLL's
// own folder. It exports what the players could ask of the real one, so a
// program that loads it still runs.
#include <windows.h>

extern "C" {
__declspec(dllexport) HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
    *enabled = FALSE;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DwmFlush() { return S_OK; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t path[MAX_PATH + 32];
    const DWORD size = GetModuleFileNameW(self, path, MAX_PATH);
    if (size == 0 || size >= MAX_PATH) return TRUE;
    DWORD slash = size;
    while (slash > 0 && path[slash - 1] != L'\\' && path[slash - 1] != L'/') --slash;
    lstrcpyW(path + slash, L"dwmapi-loaded.txt");
    const HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    return TRUE;
}
}
