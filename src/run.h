#pragma once

// Runs the whole program: banner, command line, phases, totals. Returns the exit status.
int run(int argc, char** argv);
