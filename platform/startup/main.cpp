// The process entry of every program built on the layer.
#include "startup/startup.h"

int main(int argc, char** argv) { return platform::run_winmain(argc, argv); }
