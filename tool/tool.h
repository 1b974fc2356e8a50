// The fwgui command-line tool: entry, options and the modes. The image
// operations live in <fwgui/image.h>, the files in platform.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <fwgui/image.h>

#include "platform.h"

namespace fwgui {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailure = 2;
inline constexpr int kExitDamaged = 3;  // --check: an image decodes, but is damaged or cannot be verified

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
int run_inject(const Console& console, const std::string& image_path, const std::string& gui_path,
               Compression compression = Compression::exact);
int run_check(const Console& console, const std::vector<std::string>& image_paths);

// A path or argument as a message shows it: on one line, with control
// characters written as escapes (\n, \t, \x1b).
std::string printable(const std::string& text);

// The entry: options, the argument count, and the mode the second argument
// picks.
int run_fwgui(int argc, char** argv);

}  // namespace fwgui
