#include "app/acquisition_window.h"

int main(int argc, char** argv) {
    return korvane::start_gui(argc, argv);
}
