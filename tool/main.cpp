#include "tool.h"

int main(int argc, char** argv)
{
    return fwgui::run_fwgui(argc, argv);
}
