// The program's start, from the toolkit's initialisation to the end of its main loop: shared
// by the program and by its build for the tests, which sets its seams first.
#pragma once

// Returns the exit status.
int Demarrer(int argc, char* argv[]);
