// Command line and usage text, the same for both utilities.
#pragma once

#include <optional>

// Sets the run choice from the arguments. Help and command-line errors end
// the program here.
void ProcessCmdLine(int argc, char** argv);

// Writes the usage text to standard output.
void printUsage();

namespace kiv {

// The run choice before any argument is read: all screens, timeout 30.
void setRunChoiceDefaults();

// Applies the arguments after the program name, left to right, from the
// defaults. The exit status when one of them ends the run (help or an
// error, its output written), nothing when the run goes on.
std::optional<int> parseArguments(int argc, char** argv);

// The decimal value of an option: leading blanks and one sign, digits up to
// the first other character, 0 when no digit leads. For every value that
// fits an int this is what atoi gives; beyond that range, where atoi is
// undefined, the value saturates at INT_MIN or INT_MAX, so an enormous
// timeout is still refused and an enormous index still fails its range test.
int decimalValue(const char* text);

}  // namespace kiv
