// The program's entry. On Windows the arguments are taken as UTF-16 and
// handed on as UTF-8, which the platform layer turns back into wide paths;
// messages then name each file as the user typed it, whatever its letters.
#include "tool.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // The result lines and messages are UTF-8 and end in a bare "\n", as on
    // every platform; GUI data sent to standard output goes out unchanged.
    // Text for a console goes out as UTF-16 (write_text), so the console's
    // code page is left as it is: a later program in that console prints as
    // it did before, however this run ends.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(narrow(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    fwgui::open_missing_standard_streams();
    fwgui::install_interrupt_cleanup();
    return fwgui::run_fwgui(argc, pointers.data());
}

#else

int main(int argc, char** argv)
{
    fwgui::open_missing_standard_streams();
    fwgui::install_interrupt_cleanup();
    return fwgui::run_fwgui(argc, argv);
}

#endif
