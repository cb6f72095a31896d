#include "calibration/nvram.h"

#include <algorithm>

#include "calibration/calibration_math.h"
#include "driver/channel.h"
#include "state/failure.h"
#include "state/runstate.h"

kiv::TunewireRequest tmpTunewireData;
kiv::TunewireQuery tmpTunewireDataRead;
kiv::tunewirepackets::SavedValues saveX{};
kiv::tunewirepackets::SavedValues saveY{};
int NVRAM = 0;
int NVRAM_IR = 0;

namespace {

using kiv::TunewirePacket;
namespace packets = kiv::tunewirepackets;

// A failed query is reported with the send's text.
constexpr const char* kSendFailed = "Error in Ioctl set IOCTL_ZR_SENDTUNEWIRE_COMMAND\n";
constexpr const char* kResponseFailed = "Error in Ioctl set IOCTL_ZR_GET_TUNEWIRE_RESPONSE\n";

// One controller command: the packet goes out with the send, and the
// response is fetched on the record exactly as the send's answer left it.
void sendCommand(const TunewirePacket& packet) {
    std::copy(packet.begin(), packet.end(), tmpTunewireData.at(kiv::tunewire::packet));
    if (Myioctl(kiv::Command::SendTunewireCommand, tmpTunewireData) != 0) failRequest(kSendFailed);
    if (Myioctl(kiv::Command::GetTunewireResponse, tmpTunewireData) != 0) failRequest(kResponseFailed);
}

template <std::size_t N>
void sendCommands(const std::array<TunewirePacket, N>& commands) {
    for (const TunewirePacket& packet : commands) sendCommand(packet);
}

// Reads the controller's current values for one axis; of the answer only
// those six bytes are taken.
void query(std::uint8_t axisLetter, packets::SavedValues& saved) {
    saved.fill(0);
    tmpTunewireDataRead.clear();
    tmpTunewireDataRead.set(kiv::header::touchIndex, static_cast<std::uint16_t>(TouchScreenIndex));
    const TunewirePacket packet = packets::queryPacket(axisLetter);
    std::copy(packet.begin(), packet.end(), tmpTunewireDataRead.at(kiv::tunewirequery::packet));
    if (Myioctl(kiv::Command::TunewireQuery, tmpTunewireDataRead) != 0) failRequest(kSendFailed);
    const std::uint8_t* values = tmpTunewireDataRead.at(kiv::tunewirequery::currentValues);
    std::copy(values, values + saved.size(), saved.begin());
}

void putBack(std::uint8_t axisLetter, packets::SavedValues& saved) {
    sendCommand(packets::putBackPacket(axisLetter, saved));
    saved.fill(0);
}

kiv::calmath::Calibration rescaledCalibration() {
    kiv::calmath::rescaleToController(tmpCalData, Width, Height);
    return kiv::calmath::readBody(tmpCalData);
}

}  // namespace

void writeNvram() {
    // An index from --touchscreen= that names no touchscreen has no storage
    // flags: nothing is stored.
    const TouchScreenRecord* screen = currentTouchScreen();
    NVRAM = screen != nullptr ? screen->nvramFlag : 0;
    NVRAM_IR = screen != nullptr ? screen->nvramIrFlag : 0;

    // The header is written once; the driver answers every request of the
    // call with these fields as they were sent.
    tmpTunewireData.set(kiv::header::direction, kiv::kDirectionSet);
    tmpTunewireData.set(kiv::header::touchIndex, static_cast<std::uint16_t>(TouchScreenIndex));
    tmpTunewireData.set(kiv::header::parameter, kiv::kRequestParameter);

    if (storeToNVRAM == 0) return;
    if (NVRAM != 0) {
        sendCommands(packets::nvramPackets(rescaledCalibration()));
    } else if (NVRAM_IR != 0) {
        const kiv::calmath::Calibration cal = rescaledCalibration();
        query(packets::kAxisX, saveX);
        query(packets::kAxisY, saveY);
        sendCommands(packets::nvramIrPackets(cal));
        putBack(packets::kAxisX, saveX);
        putBack(packets::kAxisY, saveY);
    }
}
