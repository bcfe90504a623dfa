// Check sums of the two line protocols the simulator speaks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// [any] CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final
// XOR. On the line the low byte goes first.
uint16_t crc16Modbus(const uint8_t *data, size_t len);

// [any] CRC-8/MAXIM-DOW (1-Wire): polynomial 0x31 reflected (0x8C),
// initial 0, no final XOR. crc8Maxim("123456789") == 0xA1.
uint8_t crc8Maxim(const uint8_t *data, size_t len);

}  // namespace sim
