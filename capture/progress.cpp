#include "capture/progress.h"

#include <cstdio>

std::string progress_line(double share, std::int64_t frames, std::int64_t total, double speed, double left,
                          int columns, const std::string& stage) {
    auto printed = [](const char* format, auto... values) {
        char text[160];
        std::snprintf(text, sizeof text, format, values...);
        return std::string(text);
    };
    const int percent = static_cast<int>(share * 100);
    auto bar = [&](int width) {
        std::string b(static_cast<std::size_t>(share * width), '#');
        b.resize(static_cast<std::size_t>(width), '.');
        return "[" + b + "] ";
    };
    const std::string counts = printed("%lld/%lld", static_cast<long long>(frames), static_cast<long long>(total));
    const std::string pct = printed("%3d%% ", percent);
    const std::string rate = printed("%.1fx", speed);
    const std::string eta =
        !stage.empty() ? stage : (left < 0 ? std::string("-:--") : minutes_seconds(left)) + " left";
    const std::string forms[] = {
        pct + bar(24) + counts + " frames  " + rate + " real time  " + eta,
        pct + bar(12) + counts + " frames  " + rate + "  " + eta,
        pct + counts + " frames  " + rate + "  " + eta,
        pct + counts + "  " + eta,
        pct + eta,
        pct.substr(0, 4),
    };
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
    for (const std::string& form : forms)
        if (form.size() <= room) return form;
    return forms[5].substr(0, room);
}

void Progress::start(bool shown, std::int64_t total) {
    shown_ = shown;
    total_ = total;
    started_ = Clock::now();
}

void Progress::draw(std::int64_t frames, double show_seconds, bool final, const std::string& stage) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (!final && now - last_drawn_ < std::chrono::milliseconds(100)) return;
    last_drawn_ = now;
    const double wall = std::chrono::duration<double>(now - started_).count();
    const double share = total_ > 0 ? static_cast<double>(frames) / static_cast<double>(total_) : 1.0;
    const double speed = wall > 0 ? show_seconds / wall : 0;
    time_left_.add(wall, frames);
    std::string line =
        progress_line(share, frames, total_, speed, time_left_.left(total_), error_terminal_columns(), stage);
    const std::size_t length = line.size();
    if (length < drawn_) line.append(drawn_ - length, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    drawn_ = length;
    pending_line_ = true;
    if (final) end_line();
}

void Progress::end_line() {
    if (pending_line_) std::fputc('\n', stderr);
    pending_line_ = false;
    drawn_ = 0;
}
