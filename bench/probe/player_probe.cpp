// Measures the window player on the X display in DISPLAY: the time from its
// start to its first frame on screen, then after a given time its CPU use
// (user plus system time over wall time) and peak resident size. The first
// frame is taken to be on screen once the middle of the screen (where the
// window opens) turns one flat colour over the server's patterned root.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// The middle 8x8 pixels of the root are all one colour.
bool middle_is_flat(Display* d) {
    const int w = DisplayWidth(d, DefaultScreen(d));
    const int h = DisplayHeight(d, DefaultScreen(d));
    XImage* img = XGetImage(d, DefaultRootWindow(d), w / 2 - 4, h / 2 - 4, 8, 8, AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    const unsigned long first = XGetPixel(img, 0, 0);
    bool flat = true;
    for (int y = 0; y < 8 && flat; ++y)
        for (int x = 0; x < 8 && flat; ++x) flat = XGetPixel(img, x, y) == first;
    XDestroyImage(img);
    return flat;
}

std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
    return "";
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: player_probe PLAYER SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "player_probe: no X display\n");
        return 1;
    }
    if (middle_is_flat(d)) {
        std::fprintf(stderr, "player_probe: the root must be patterned (start the server with -retro)\n");
        return 1;
    }
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(argv[1], argv[1], static_cast<char*>(nullptr));
        _exit(127);
    }
    double first_frame_ms = -1;
    while (Clock::now() - start < std::chrono::seconds(10)) {
        if (middle_is_flat(d)) {
            first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    XCloseDisplay(d);
    std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds));

    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Fields after the command name (which ends with the last ')'): the
    // 12th and 13th are user and system time in clock ticks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12) ticks += std::atol(field.c_str());
    const std::string peak = status_field(pid, "VmHWM");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    const double cpu = 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
    std::printf("CPU %.1f%% of one core over %.0f s (user + system)\n", cpu, wall);
    std::printf("peak RSS %.1f MB\n", std::atof(peak.c_str()) / 1024.0);
    if (first_frame_ms < 0)
        std::printf("first frame: not seen within 10 s\n");
    else
        std::printf("first frame %.0f ms after start\n", first_frame_ms);
    return 0;
}
