// The device listing printed by --viewdevices.
#pragma once

void displayAllDevices();
