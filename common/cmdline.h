// Command line and usage text, the same for both utilities.
#pragma once

// Sets the run choice from the arguments. Help and command-line errors end
// the program here.
void ProcessCmdLine(int argc, char** argv);

// Writes the usage text to standard output.
void printUsage();
