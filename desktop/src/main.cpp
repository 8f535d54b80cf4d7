/*
 * Passes the process arguments to desktop_main and returns its exit status.
 */
#include "shell.hpp"

int main(int argc, char** argv) { return veltrano::desktop::desktop_main(argc, argv); }
