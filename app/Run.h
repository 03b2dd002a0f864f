// The front end: one run of the tool, from the argument vector to the exit status.
#pragma once

#include <cstdio>

// Performs one command on one STI file and returns the exit status. Raises nothing. The usage
// text and the list report go to standard output; each failure of a run that does not end with
// status 0, and each warning, goes to Err as one line.
int Run(int argc, char** argv, std::FILE* Err = stderr);
