/*
 * Prints the errno reason after the text and ends the process.
 */
#include "failure.h"

#include <cstdio>
#include <cstdlib>

#include "messages.h"

void failRequest(const char* text) {
    std::perror(text);
    std::fflush(stdout);
    std::exit(kiv::exitstatus::kRequestFailed);
}
