#include "listing.h"

// Placeholder until the listing is written.
void displayAllDevices() {}
