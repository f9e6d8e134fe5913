// papermoons-capture --verify FILE: whether a video, GIF, APNG, PNG or PNG
// series holds the show's own frames, said in one line.
#pragma once

#include <optional>
#include <string>

// The show's frames at a file's size and rate, against what ffmpeg decodes
// from it. Statuses of a verification.
constexpr int VERIFY_EXACT = 0;
constexpr int VERIFY_DIFFERS = 1;
constexpr int VERIFY_UNREADABLE = 2;

// Decodes path (a PNG series by its %d pattern) and compares every frame
// with the show's frame on show at its instant, the file taken to start
// where its first frame does. Prints the verdict on standard output (or why
// the file cannot be read on stderr) and returns its status.
int verify_file(const std::string& path);

// The command line "--verify FILE" (or "--verify=FILE"): the status of the
// verification; nullopt for any other command line. Other options with it
// are refused (UsageError).
std::optional<int> verify_command(int argc, char** argv);

