#include "platform/win32/window.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/desktop/geometry.h"

namespace {
constexpr wchar_t CLASS_NAME[] = L"PaperMoons";
constexpr wchar_t TITLE[] = L"Paper Moons";
constexpr DWORD WINDOWED = WS_OVERLAPPEDWINDOW;

bool register_class(WNDPROC procedure) {
    static bool registered = false;
    if (registered) return true;
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hIcon = LoadIconW(c.hInstance, MAKEINTRESOURCEW(1));
    c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    c.lpszClassName = CLASS_NAME;
    registered = RegisterClassExW(&c) != 0;
    return registered;
}

RECT monitor_rect(HMONITOR monitor, bool work_area) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return RECT{0, 0, 640, 480};
    return work_area ? info.rcWork : info.rcMonitor;
}

HMONITOR primary_monitor() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

// Monitor n counting from 1: the primary one, then the others in the order
// Windows gives them; the primary one for any other n.
HMONITOR monitor_number(int n) {
    struct Search {
        int left;
        HMONITOR found;
    } search{n - 1, primary_monitor()};
    if (n <= 1) return search.found;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (m == primary_monitor()) return TRUE;
            if (--s->left > 0) return TRUE;
            s->found = m;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
}  // namespace

Window::~Window() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    release_bitmap();
}

bool Window::create(WNDPROC procedure, DWORD ex_style, DWORD style, RECT r, HWND parent) {
    if (!register_class(procedure)) return false;
    hwnd_ = CreateWindowExW(ex_style, CLASS_NAME, TITLE, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                            parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    return hwnd_ != nullptr;
}

bool Window::open(WNDPROC procedure, bool fullscreen, int display) {
    // The process is aware of each monitor's DPI, so these are the
    // monitor's own pixels and Windows never stretches the picture.
    const RECT work = monitor_rect(monitor_number(display), true);
    const int n = first_window_scale(work.right - work.left, work.bottom - work.top);
    const UINT dpi = GetDpiForSystem();
    RECT r{0, 0, 320 * n, 240 * n};
    AdjustWindowRectExForDpi(&r, WINDOWED, FALSE, 0, dpi);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    r.left = work.left + (work.right - work.left - w) / 2;
    r.top = std::max(work.top, work.top + (work.bottom - work.top - h) / 2);
    r.right = r.left + w;
    r.bottom = r.top + h;
    if (!create(procedure, 0, WINDOWED, r, nullptr)) return false;
    if (fullscreen) toggle_fullscreen();
    return true;
}

bool Window::open_screensaver(WNDPROC procedure) {
    const RECT all{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                   GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                   GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    if (!create(procedure, WS_EX_TOPMOST, WS_POPUP, all, nullptr)) return false;
    fullscreen_ = true;
    stage_is_primary_ = true;
    show();
    return true;
}

bool Window::open_preview(WNDPROC procedure, HWND parent) {
    RECT r;
    if (!GetClientRect(parent, &r)) return false;
    if (!create(procedure, 0, WS_CHILD | WS_VISIBLE, r, parent)) return false;
    shown_ = true;
    return true;
}

void Window::show() {
    if (shown_) return;
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
    shown_ = true;
    whole_ = true;
    if (fullscreen_) SetCursor(nullptr);
}

void Window::toggle_fullscreen() {
    if (!fullscreen_) {
        placement_.length = sizeof placement_;
        GetWindowPlacement(hwnd_, &placement_);
        style_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
        const RECT m = monitor_rect(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), false);
        SetWindowLongPtrW(hwnd_, GWL_STYLE, (style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
        SetWindowPos(hwnd_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                     SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
        fullscreen_ = true;
        SetCursor(nullptr);
    } else {
        SetWindowLongPtrW(hwnd_, GWL_STYLE, style_);
        SetWindowPlacement(hwnd_, &placement_);
        SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
        fullscreen_ = false;
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    }
    whole_ = true;
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void Window::release_bitmap() {
    if (memory_dc_ != nullptr) {
        SelectObject(memory_dc_, old_bitmap_);
        DeleteDC(memory_dc_);
    }
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    memory_dc_ = nullptr;
    bitmap_ = nullptr;
    bits_ = nullptr;
    bitmap_w_ = bitmap_h_ = 0;
}

bool Window::fit_bitmap(int w, int h) {
    if (bitmap_ != nullptr && w == bitmap_w_ && h == bitmap_h_) return true;
    release_bitmap();
    // Top-down 32-bit rows: B, G, R and an unused byte, which is ARGB8888
    // read as little-endian words, the enlargement's own layout.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    memory_dc_ = CreateCompatibleDC(nullptr);
    if (bitmap_ == nullptr || memory_dc_ == nullptr || bits == nullptr) {
        release_bitmap();
        return false;
    }
    old_bitmap_ = SelectObject(memory_dc_, bitmap_);
    bits_ = static_cast<std::uint32_t*>(bits);
    bitmap_w_ = w;
    bitmap_h_ = h;
    whole_ = true;
    return true;
}

void Window::present(const std::uint32_t (&pixels)[PIXEL_BUFFER_BYTES], HDC dc) {
    // A minimised window has nothing to show.
    if (hwnd_ == nullptr || IsIconic(hwnd_)) return;
    RECT client;
    if (!GetClientRect(hwnd_, &client)) return;
    const int w = client.right;
    const int h = client.bottom;
    if (w <= 0 || h <= 0 || !fit_bitmap(w, h)) return;
    // The part of the window the picture is centred in: all of it, or for
    // the screensaver over several monitors the primary monitor's part.
    RECT stage = client;
    if (stage_is_primary_) {
        RECT m = monitor_rect(primary_monitor(), false);
        MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&m), 2);
        IntersectRect(&stage, &stage, &m);
        if (IsRectEmpty(&stage)) stage = client;
    }
    PictureRect r = letterbox(stage.right - stage.left, stage.bottom - stage.top);
    r.x += stage.left;
    r.y += stage.top;
    const bool whole = whole_;
    whole_ = false;
    if (whole) {
        // Black around the picture, then all of the picture.
        enlarger_.forget();
        std::memset(bits_, 0, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    }
    const std::vector<RowSpan>& drawn =
        enlarger_.draw(pixels, SCREEN_WIDTH, SCREEN_HEIGHT, bits_ + std::ptrdiff_t{r.y} * w + r.x, w, r.w, r.h);
    GdiFlush();
    const bool own_dc = dc == nullptr;
    if (own_dc) dc = GetDC(hwnd_);
    if (dc == nullptr) {
        whole_ = true;
        return;
    }
    // Only the rows that changed go to the display.
    if (whole) {
        BitBlt(dc, 0, 0, w, h, memory_dc_, 0, 0, SRCCOPY);
    } else {
        for (const RowSpan& span : drawn)
            BitBlt(dc, r.x, r.y + span.first, r.w, span.end - span.first, memory_dc_, r.x, r.y + span.first,
                   SRCCOPY);
    }
    if (own_dc) ReleaseDC(hwnd_, dc);
}

bool Window::picture_point(int x, int y, double& px, double& py) const {
    RECT client;
    if (hwnd_ == nullptr || !GetClientRect(hwnd_, &client) || client.right <= 0 || client.bottom <= 0) return false;
    const PictureRect r = letterbox(client.right, client.bottom);
    px = static_cast<double>(x - r.x) * SCREEN_WIDTH / r.w;
    py = static_cast<double>(y - r.y) * SCREEN_HEIGHT / r.h;
    return true;
}
