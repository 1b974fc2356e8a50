// The fwgui command-line tool: entry and the two modes. The image operations
// live in image.h, the files in platform.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "image.h"
#include "platform.h"

namespace fwgui {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailure = 2;

// ---- The modes ----

// Where a mode writes its result line and its messages.
struct Console {
    std::FILE* out;
    std::FILE* err;
};

// The usage text, on standard output.
void print_usage(const char* program_name);

// The modes; each returns the exit status.
int run_extract(const Console& console, const std::string& image_path, const std::string& gui_path);
int run_inject(const Console& console, const std::string& image_path, const std::string& gui_path);

// The entry: checks the argument count and runs the mode the second argument picks.
int run_fwgui(int argc, char** argv);

}  // namespace fwgui
