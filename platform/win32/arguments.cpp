#include "platform/win32/arguments.h"

#include "platform/desktop/controls.h"
#include "platform/desktop/show_thread.h"
#include "video/timeline.h"

#include <cstddef>
#include <limits>

PlayerCommand parse_player_arguments(const std::vector<std::string>& args) {
    PlayerCommand c;
    for (const std::string& a : args) {
        if (a == "--help" || a == "--version") {
            c.action = a == "--help" ? PlayerAction::help : PlayerAction::version;
            return c;
        }
    }
    const auto bad = [](const std::string& argument, const char* problem) {
        PlayerCommand b;
        b.action = PlayerAction::bad;
        b.bad_argument = argument;
        b.problem = problem;
        return b;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool valued = a == "--start" || a == "--display";
        if (valued && i + 1 == args.size()) return bad(a, "no value after");
        if (a == "--fullscreen") {
            c.fullscreen = true;
        } else if (a == "--loop") {
            c.loop = true;
        } else if (a == "--compo") {
            c.compo = true;
        } else if (a == "--start") {
            const std::string& t = args[++i];
            const auto us = parse_show_time(t);
            if (!us) return bad(t, "not a show time:");
            if (*us * TIMELINE_FRAMES_PER_SECOND / 1000000 >= SHOW_FRAMES) return bad(t, "the show is over by then:");
            c.start_frame = frame_at_time(*us);
        } else if (a == "--display") {
            const std::string& n = args[++i];
            if (n.empty() || n.size() > 2 || n[0] < '1' || n[0] > '9' || (n.size() == 2 && (n[1] < '0' || n[1] > '9')))
                return bad(n, "not a display number:");
            c.display = std::stoi(n);
        } else {
            return bad(a, "unknown option");
        }
    }
    return c;
}

namespace {
// A window number as Windows writes it: decimal digits, not 0.
bool read_window(const std::string& text, std::uintptr_t& window) {
    if (text.empty() || text.size() > 20) return false;
    std::uintptr_t v = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const auto digit = static_cast<std::uintptr_t>(ch - '0');
        if (v > (std::numeric_limits<std::uintptr_t>::max() - digit) / 10) return false;
        v = v * 10 + digit;
    }
    window = v;
    return v != 0;
}
}  // namespace

SaverCommand parse_saver_arguments(const std::vector<std::string>& args) {
    if (args.empty()) return {};
    const std::string& first = args[0];
    const SaverCommand bad{SaverMode::bad, 0, first};
    if (first.size() < 2 || (first[0] != '/' && first[0] != '-')) return bad;
    SaverCommand c;
    switch (first[1] | 0x20) {
    case 's': c.mode = SaverMode::run; break;
    case 'p': c.mode = SaverMode::preview; break;
    case 'c': c.mode = SaverMode::settings; break;
    case 'a': c.mode = SaverMode::password; break;
    default: return bad;
    }
    std::string rest = first.substr(2);
    std::size_t used = 1;
    if (!rest.empty() && rest[0] == ':') {
        rest.erase(0, 1);
        if (rest.empty()) return bad;
    } else if (!rest.empty()) {
        return bad;
    } else if (args.size() > 1 && c.mode != SaverMode::run) {
        rest = args[1];
        used = 2;
    }
    if (c.mode == SaverMode::run) {
        if (!rest.empty()) return bad;
    } else if (!rest.empty() && !read_window(rest, c.window)) {
        return {SaverMode::bad, 0, used == 2 ? args[1] : first};
    }
    if (c.mode == SaverMode::preview && c.window == 0) return bad;
    if (args.size() > used) return {SaverMode::bad, 0, args[used]};
    return c;
}
