/*
 * Starts the shell, whose result becomes the process's exit status.
 */
#include "shell/shell.h"

int main(int argc, char** argv) { return qv::shell::run(argc, argv); }
