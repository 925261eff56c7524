// placeholder until this capability is built
#include "phases.h"

#include <iostream>

void print_banner(const char*) {}
int parse_command_line(int, char**, run_state&) { return 0; }
