/*
 * Hands the command line to run_cli and returns its status.
 */
#include "cli.h"

int main(int argc, char** argv) { return pack::run_cli(argc, argv); }
