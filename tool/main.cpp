#include "tool.h"

int main(int argc, char** argv)
{
    fwgui::install_interrupt_cleanup();
    return fwgui::run_fwgui(argc, argv);
}
