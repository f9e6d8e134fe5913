// The Windows player (papermoons.exe) and screensaver (papermoons.scr, the
// same file built with PM_SCREENSAVER): the main thread owns the window and
// presents the newest frame of the show, which runs on its own thread
// (platform/desktop/show_thread.h).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/desktop/controls.h"
#include "platform/desktop/show_thread.h"
#include "platform/desktop/timeline_bar.h"
#include "platform/win32/arguments.h"
#include "platform/win32/utf8.h"
#include "platform/win32/window.h"
#include "show/version.h"

#ifndef PM_VERSION
#define PM_VERSION "0"
#endif

namespace {
constexpr UINT WM_SHOW_STATE = WM_APP + 1;  // the show thread's notification
constexpr int SAVER_MOUSE_SLACK = 4;        // pixels the mouse may wander before the saver ends
constexpr UINT_PTR BAR_TIMER = 1;            // looks whether the timeline bar is to change
// The bar stays this long after the pointer last moved or a key moved the show.
constexpr auto BAR_SHOWN = std::chrono::milliseconds(2500);
using Clock = std::chrono::steady_clock;

const char* const HELP =
    "Usage: papermoons [--fullscreen | --compo] [--loop] [--start T] [--display N]\n"
    "Plays Paper Moons, a self-running VGA intro of 320x200 pixels in 256 colours,\n"
    "in a window.\n"
    "\n"
    "  --fullscreen  start fullscreen (borderless, on the primary monitor)\n"
    "  --loop        play again from the start, until closed\n"
    "  --start T     start at show time T: seconds (12.5), MM:SS, HH:MM:SS,\n"
    "                or with units: 90s, 1500ms, 1m30s\n"
    "  --compo       for presenting: fullscreen on black until Space or Enter,\n"
    "                the show once, then black until Esc or Q\n"
    "  --display N   open on monitor N (1 is the primary one), also for fullscreen\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
    "\n"
    "Keys: Space or K pause and resume; Left and Right go back and on 5 seconds,\n"
    "J and L 10 seconds; Home the start, End the closing page, 0 to 9 that tenth\n"
    "of the show; moving the mouse shows the timeline bar, a click or drag on it\n"
    "seeks. Alt+Enter or F11 switch fullscreen on and off; Esc leaves fullscreen,\n"
    "and in a window Esc or Q closes it.\n"
    "\n"
    "Exit status: 0 the show ended or the window was closed; 1 no window could be\n"
    "made or not enough memory; 2 bad command line.\n";

const char* const VERSION_TEXT =
    "papermoons " PM_VERSION " (Windows x64)\n" PM_COPYRIGHT_LINES;

// The arguments after the program name.
std::vector<std::string> arguments() {
    std::vector<std::string> args = command_line();
    if (!args.empty()) args.erase(args.begin());
    return args;
}

// Text for the user: to standard output or error where they lead somewhere
// (a file, a pipe, a console), else to the console the program was started
// from, else in a message box.
void tell(const std::string& text, bool error) {
    const HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        DWORD written = 0;
        if (WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            const std::wstring w = widen(text);
            DWORD written = 0;
            const bool ok = WriteConsoleW(console, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
            CloseHandle(console);
            FreeConsole();
            if (ok) return;
        }
        FreeConsole();
    }
    MessageBoxW(nullptr, widen(text).c_str(), L"Paper Moons", static_cast<UINT>(MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION)));
}

enum class Role { player, saver, preview };

Role role = Role::player;
// The window the preview lives in, which belongs to another program.
HWND preview_parent = nullptr;
Window window;
std::atomic<HWND> notified{nullptr};
int exit_status = 0;
std::string failure;  // why the show ended early, for the user

std::uint32_t pixels[PIXEL_BUFFER_BYTES];
std::uint32_t with_bar[PIXEL_BUFFER_BYTES];  // the frame with the timeline bar over it
std::uint64_t frame_number = 0;
// The player's controls (not the screensaver's, nor in compo mode): where
// the show is, and the timeline bar.
bool controls = false;
bool compo = false;
bool started = true;    // compo: the show has been started by a key
bool finished = false;  // compo: the show has ended, the screen black
std::int64_t start_frame = 1;
ShowState state;
Clock::time_point bar_until{};
bool dragging = false;
bool bar_drawn = false;
std::int64_t bar_frame = 0;
bool have_mouse = false;  // the first mouse position (the player's: the last)
POINT first_mouse{};

void notify_main_thread() { PostMessageW(notified.load(), WM_SHOW_STATE, 0, 0); }

// A function of a DLL, as its type.
template <typename Function>
Function* dll_function(HMODULE dll, const char* name) {
    const FARPROC found = dll != nullptr ? GetProcAddress(dll, name) : nullptr;
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(found));
}

// The display's next refresh, where a compositor shows the window: what is
// drawn after it goes out whole with the refresh after, never torn, and the
// frame taken then is the newest. The compositor's DLL is not one that
// Windows always takes from the system folder, so it is loaded from there
// by name: linked in, a copy beside the program (in a downloads folder)
// would be loaded instead.
void wait_for_refresh() {
    using IsEnabled = HRESULT WINAPI(BOOL*);
    using Flush = HRESULT WINAPI();
    static const HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    static IsEnabled* const is_enabled = dll_function<IsEnabled>(dwm, "DwmIsCompositionEnabled");
    static Flush* const flush = dll_function<Flush>(dwm, "DwmFlush");
    BOOL composed = FALSE;
    if (is_enabled != nullptr && flush != nullptr && SUCCEEDED(is_enabled(&composed)) && composed) flush();
}

// Whether the timeline bar shows: while paused, and for a while after the
// pointer moved or a key moved the show.
bool bar_shown() {
    return controls && window.shown() && state.frame != 0 &&
           (state.paused || dragging || Clock::now() < bar_until);
}

// Draws the frame, with the bar over it where it shows.
void present() {
    if (!window.shown()) return;
    const bool bar = bar_shown();
    const std::int64_t frame = bar ? frame_on_show(state, Clock::now()) : 0;
    bar_drawn = bar;
    bar_frame = frame;
    if (!bar) {
        window.present(pixels);
        return;
    }
    std::memcpy(with_bar, pixels, sizeof with_bar);
    draw_timeline_bar(with_bar, frame, state.paused);
    window.present(with_bar);
}

// Draws again when the bar comes, goes or its clock changes.
void refresh_bar() {
    const bool bar = bar_shown();
    const std::int64_t frame = bar ? frame_on_show(state, Clock::now()) : 0;
    if (bar != bar_drawn || (bar && (frame - 1) / 70 != (bar_frame - 1) / 70)) present();
}

void seek(std::int64_t frame) {
    show_seek(frame);
    // Until the show says so, further keys count from here.
    state.frame = state.frame_last = frame;
    state.origin = Clock::now() - std::chrono::microseconds(frame * 1000000 / 70);
    bar_until = Clock::now() + BAR_SHOWN;
}

// A click or drag at the client point l on the bar moves the show there;
// false off the bar.
bool seek_to_point(LPARAM l) {
    double x = 0, y = 0;
    if (!window.picture_point(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)), x, y)) return false;
    const std::int64_t frame = timeline_bar_frame_at(x, y);
    if (frame == 0 && !dragging) return false;
    if (frame != 0) seek(frame);
    return true;
}

void take_state() {
    if (window.shown() && !IsIconic(window.handle())) wait_for_refresh();
    state = take_show_state(frame_number, pixels);
    if (state.ended) {
        if (!state.failure.empty()) {
            failure = state.failure;
            exit_status = 1;
        }
        if (!compo || exit_status != 0) {
            DestroyWindow(window.handle());
            return;
        }
        // Compo: black until Esc or Q.
        finished = true;
        for (auto& p : pixels) p = 0xFF000000u;
        present();
        return;
    }
    bool dirty = state.frame_number != frame_number;
    frame_number = state.frame_number;
    if (!state.display_on && window.shown()) {
        // Between two runs of a loop: the screen is dark until the next.
        for (auto& p : pixels) p = 0xFF000000u;
        dirty = true;
    }
    if (state.display_on && !window.shown()) {
        window.show();
        dirty = true;
    }
    if (dirty && window.shown()) present();
}

bool repeated(LPARAM l) { return (l & (1 << 30)) != 0; }

void close_window() { PostMessageW(window.handle(), WM_CLOSE, 0, 0); }

// The screensaver ends on any key, button or real movement of the mouse.
bool saver_input(UINT message, LPARAM l) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_MOUSEWHEEL: return true;
    case WM_MOUSEMOVE: {
        // Windows sends a move when the window appears, and a mouse on a
        // desk trembles: only a few pixels away from where it was counts.
        const POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        if (!have_mouse) {
            have_mouse = true;
            first_mouse = p;
            return false;
        }
        return std::abs(p.x - first_mouse.x) > SAVER_MOUSE_SLACK || std::abs(p.y - first_mouse.y) > SAVER_MOUSE_SLACK;
    }
    default: return false;
    }
}

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (role == Role::saver && saver_input(message, l)) {
        close_window();
        return 0;
    }
    switch (message) {
    case WM_SHOW_STATE: take_state(); return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(hwnd, &paint);
        window.invalidate();
        if (dc != nullptr) {
            if (window.shown())
                window.present(pixels, dc);
            else
                FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        }
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: window.invalidate(); return 0;
    case WM_DPICHANGED: {
        // Moved to a monitor of another scale: the size Windows suggests
        // keeps the window as large to the eye.
        if (role == Role::player && !window.fullscreen()) {
            const RECT* r = reinterpret_cast<const RECT*>(l);
            SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    }
    case WM_SETCURSOR:
        if (window.fullscreen() && LOWORD(l) == HTCLIENT && !bar_shown()) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    case WM_ACTIVATEAPP:
        if (role == Role::saver && w == FALSE) close_window();
        break;
    case WM_SYSCOMMAND:
        // A screensaver over the show would stop it.
        if ((w & 0xFFF0) == SC_SCREENSAVE) return 0;
        break;
    case WM_SYSKEYDOWN:
        if (role == Role::player && w == VK_RETURN && (l & (1 << 29)) != 0) {
            if (!repeated(l)) window.toggle_fullscreen();
            return 0;
        }
        break;
    case WM_SYSCHAR:
        // Alt+Enter is ours; no beep for a menu that is not there.
        if (w == L'\r') return 0;
        break;
    case WM_KEYDOWN:
        if (role != Role::player || repeated(l)) break;
        if (w == VK_F11) {
            window.toggle_fullscreen();
        } else if (w == VK_ESCAPE) {
            window.fullscreen() && !compo ? window.toggle_fullscreen() : close_window();
        } else if (w == 'Q') {
            close_window();
        } else if (!started && !finished && (w == VK_SPACE || w == VK_RETURN)) {
            started = true;
            start_show_thread(notify_main_thread, false, start_frame);
        } else if (controls && (state.frame != 0 || w == VK_SPACE || w == 'K')) {
            // Pause and seek, as video players do; a seek counts from the
            // frame on show, so it waits for the first.
            const std::int64_t now = frame_on_show(state, Clock::now());
            if (w == VK_SPACE || w == 'K') {
                state.paused = !state.paused;
                show_pause(state.paused);
                bar_until = Clock::now() + BAR_SHOWN;
                present();
            } else if (w == VK_LEFT || w == VK_RIGHT || w == 'J' || w == 'L') {
                seek(frame_moved_by(now, w == VK_LEFT ? -5 : w == VK_RIGHT ? 5 : w == 'J' ? -10 : 10));
            } else if (w == VK_HOME) {
                seek(1);
            } else if (w == VK_END) {
                seek(CLOSING_PAGE_FRAME);
            } else if (w >= '0' && w <= '9') {
                seek(tenth_frame(static_cast<int>(w - '0')));
            } else if (w >= VK_NUMPAD0 && w <= VK_NUMPAD9) {
                seek(tenth_frame(static_cast<int>(w - VK_NUMPAD0)));
            }
        }
        return 0;
    case WM_MOUSEMOVE:
        if (!controls) break;
        {
            // Windows sends a move when the window appears under the
            // pointer: only a move from the first position counts.
            const POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
            if (have_mouse && (p.x != first_mouse.x || p.y != first_mouse.y)) bar_until = Clock::now() + BAR_SHOWN;
            have_mouse = true;
            first_mouse = p;
        }
        if (dragging) seek_to_point(l);
        refresh_bar();
        return 0;
    case WM_LBUTTONDOWN:
        if (!controls) break;
        bar_until = Clock::now() + BAR_SHOWN;
        dragging = state.frame != 0 && seek_to_point(l);
        if (dragging) SetCapture(hwnd);
        refresh_bar();
        return 0;
    case WM_LBUTTONUP:
        if (dragging) ReleaseCapture();
        dragging = false;
        return 0;
    case WM_TIMER:
        if (w == BAR_TIMER) {
            refresh_bar();
            return 0;
        }
        break;
    case WM_DESTROY:
        // The show thread ends while the window is still there: a
        // notification posted after would go to a handle that another
        // window may have taken.
        stop_show_thread();
        PostQuitMessage(exit_status);
        return 0;
    default: break;
    }
    return DefWindowProcW(hwnd, message, w, l);
}

int cannot_open(const char* what) {
    tell(std::string("papermoons: cannot open ") + what + " (Windows error " + std::to_string(GetLastError()) +
             "); to render the show without a display, use papermoons-capture, e.g. papermoons-capture show.mp4\n",
         true);
    return 1;
}

// Runs the show in the window until either ends; returns the exit status.
// In compo mode the show starts on a key.
int play(bool loop) {
    notified = window.handle();
    if (compo) {
        for (auto& p : pixels) p = 0xFF000000u;
        window.show();
        present();
    } else {
        start_show_thread(notify_main_thread, loop, start_frame);
    }
    if (controls) SetTimer(window.handle(), BAR_TIMER, 100, nullptr);
    // The preview ends with the window it lives in, even where its own
    // window is not told that it went with it: a thread timer looks.
    if (role == Role::preview) SetTimer(nullptr, 0, 250, nullptr);
    MSG message;
    int status = 0;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            status = static_cast<int>(message.wParam);
            break;
        }
        if (got < 0) {
            status = 1;
            break;
        }
        if (message.message == WM_TIMER && message.hwnd == nullptr) {
            if (!IsWindow(preview_parent)) PostQuitMessage(0);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    stop_show_thread();
    if (!failure.empty()) tell("papermoons: " + failure + "\n", true);
    return status;
}

#ifdef PM_SCREENSAVER
int run(const std::vector<std::string>& args) {
    const SaverCommand c = parse_saver_arguments(args);
    switch (c.mode) {
    case SaverMode::settings:
        // Owned by the settings dialog that asked, where there is one.
        MessageBoxW(IsWindow(reinterpret_cast<HWND>(c.window)) ? reinterpret_cast<HWND>(c.window) : nullptr,
                    L"Paper Moons has nothing to set: it plays the same show every time.", L"Paper Moons",
                    MB_OK | MB_ICONINFORMATION);
        return 0;
    case SaverMode::password: return 0;
    case SaverMode::bad:
        tell("papermoons: unknown screensaver argument '" + c.bad_argument + "' (expected /s, /p HWND or /c)\n",
             true);
        return 2;
    case SaverMode::run:
        role = Role::saver;
        if (!window.open_screensaver(procedure)) return cannot_open("the screensaver's window");
        return play(true);
    case SaverMode::preview: {
        const HWND parent = reinterpret_cast<HWND>(c.window);
        if (!IsWindow(parent)) {
            tell("papermoons: no window " + std::to_string(c.window) + " to show the preview in\n", true);
            return 1;
        }
        role = Role::preview;
        preview_parent = parent;
        if (!window.open_preview(procedure, parent)) return cannot_open("the preview");
        return play(true);
    }
    }
    return 2;
}
#else
int run(const std::vector<std::string>& args) {
    const PlayerCommand c = parse_player_arguments(args);
    switch (c.action) {
    case PlayerAction::help: tell(HELP, false); return 0;
    case PlayerAction::version: tell(VERSION_TEXT, false); return 0;
    case PlayerAction::bad:
        tell("papermoons: " + c.problem + " '" + c.bad_argument + "' (see papermoons --help)\n", true);
        return 2;
    case PlayerAction::play: break;
    }
    const int monitors = GetSystemMetrics(SM_CMONITORS);
    if (c.display > monitors) {
        tell("papermoons: no monitor " + std::to_string(c.display) + ": there " + (monitors == 1 ? "is " : "are ") +
                 std::to_string(monitors) + "\n",
             true);
        return 2;
    }
    compo = c.compo;
    started = !compo;
    controls = !compo;
    start_frame = c.start_frame;
    if (!window.open(procedure, c.fullscreen || compo, c.display)) return cannot_open("a window");
    return play(c.loop && !compo);
}
#endif
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Whatever a system DLL loads later comes from the system folder, never
    // from the program's own or the current one.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Each monitor's own pixels, so that Windows never blurs the picture by
    // stretching it; the manifest says the same to Windows before start.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    return run(arguments());
}
