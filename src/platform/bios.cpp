/*
 * Turns a machine profile into the BIOS data a program can read. The constructor lays the data
 * area out once from the profile, while printer status is read from the profile on each call, so a
 * later status change shows there and not in the data area.
 */
#include "platform/platform_services.h"

namespace kz {

Bios::Bios(const MachineProfile& profile) : profile_(profile) {
    auto putWord = [&](uint16_t offset, uint16_t value) {
        dataArea_[offset] = static_cast<uint8_t>(value & 0xFF);
        dataArea_[offset + 1] = static_cast<uint8_t>(value >> 8);
    };
    for (int i = 0; i < 4; ++i)
        putWord(static_cast<uint16_t>(2 * i), profile_.comPorts[i]);
    for (int i = 0; i < 3; ++i)
        putWord(static_cast<uint16_t>(8 + 2 * i), profile_.lptPorts[i]);
    putWord(0x10, equipmentList());
    for (int i = 0; i < 3; ++i)
        dataArea_[0x78 + i] = profile_.printerTimeouts[i];
}

// Packs the equipment word: two diskette drives, colour, two serial ports and one parallel port
// give 0001h + 0040h + 0020h + 0400h + 4000h = 4461h.
uint16_t Bios::equipmentList() const {
    // Kept to 1 to 4 because the field holds the count less one in two bits.
    int floppies = profile_.floppies < 1 ? 1 : profile_.floppies > 4 ? 4 : profile_.floppies;
    uint16_t word = 0x0001; // diskette drives present
    word |= static_cast<uint16_t>((floppies - 1) << 6);
    word |= profile_.mono ? 0x0030 : 0x0020; // 80x25 monochrome or colour
    int serial = 0, parallel = 0;
    for (uint16_t p : profile_.comPorts)
        serial += p != 0;
    for (uint16_t p : profile_.lptPorts)
        parallel += p != 0;
    word |= static_cast<uint16_t>(serial << 9);
    word |= static_cast<uint16_t>(parallel << 14);
    return word;
}

uint8_t Bios::printerStatus(int printer) const {
    return printer >= 0 && printer < 3 ? profile_.printerStatus[printer] : 0;
}

void Bios::setPrinterStatus(int printer, uint8_t status) {
    if (printer >= 0 && printer < 3) profile_.printerStatus[printer] = status;
}

uint8_t Bios::dataAreaByte(uint16_t offset) const {
    return offset < 256 ? dataArea_[offset] : 0;
}

// Low byte first; at offset 255 the high byte reads as 0.
uint16_t Bios::dataAreaWord(uint16_t offset) const {
    return static_cast<uint16_t>(dataAreaByte(offset) |
                                 (dataAreaByte(static_cast<uint16_t>(offset + 1)) << 8));
}

} // namespace kz
