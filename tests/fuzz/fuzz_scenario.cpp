// The simulator's scenario files. Any text is either a scenario or refused
// with a ScenarioError naming a line; a scenario never holds a port name
// that its field cannot carry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const sim::Scenario scenario = sim::parseScenario(text);
        fuzz::require(text.find('\0') == std::string::npos, "a scenario holds no NUL byte");
        for (const sim::TouchScreenDef& def : scenario.touchScreens) {
            fuzz::require(def.port.size() < kiv::enumts::portName.size, "the port name fits its field");
            fuzz::require(def.port.find('\0') == std::string::npos, "no NUL in a port name");
        }
        for (const sim::Fault& fault : scenario.faults) {
            fuzz::require(fault.command != nullptr && fault.nth >= 1, "a fault names a request");
            fuzz::require(fault.bytes >= 1 && fault.bytes < fault.command->length, "a short answer is short");
        }
    } catch (const sim::ScenarioError& e) {
        fuzz::require(e.line() >= 1, "a parse error names its line");
    }
    return 0;
}
