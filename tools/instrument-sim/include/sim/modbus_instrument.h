// An instrument that answers Modbus RTU: a register map of discrete inputs,
// input registers and holding registers, some of them writable, and the
// functions it accepts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sim/instrument.h"

namespace sim {

enum class Table {
    DiscreteInputs,    // read by function 2, one bit each (value 0 or 1)
    InputRegisters,    // read by function 4
    HoldingRegisters,  // read by function 3, written by function 16 where writable
};

// [any] "di", "ir", "hr" and back.
const char *tableName(Table table);
std::optional<Table> tableFromName(std::string_view name);

// Modbus exception codes the instruments answer with.
inline constexpr uint8_t kIllegalFunction = 0x01;
inline constexpr uint8_t kIllegalDataAddress = 0x02;
inline constexpr uint8_t kIllegalDataValue = 0x03;
inline constexpr uint8_t kDeviceFailure = 0x04;

class ModbusInstrument : public Instrument {
public:
    // [any] Sets one point. False when the instrument has no such point; a
    // discrete input takes 0 or 1 (any nonzero value is stored as 1).
    bool set(Table table, uint16_t address, uint16_t value);
    // [any] nullopt when the instrument has no such point.
    std::optional<uint16_t> get(Table table, uint16_t address) const;
    // [any] The points of a table, ascending.
    std::vector<uint16_t> addresses(Table table) const;
    // [any] True for holding registers that function 16 may write.
    bool writable(uint16_t address) const;
    // [any] The function codes this instrument accepts.
    const std::set<uint8_t> &functions() const { return functions_; }
    // [any] Holding-register writes executed so far (function 16 requests).
    uint64_t writeCount() const;

    // [any] Used by Bus: executes one request PDU (function code and data, no
    // address, no CRC) and returns the reply PDU, an exception reply
    // (function | 0x80, code) when the request is refused. A refused request
    // changes nothing.
    std::vector<uint8_t> execute(const uint8_t *pdu, size_t len);

protected:
    ModbusInstrument(Model model, std::set<uint8_t> functions);
    // For the constructors of the models: a block of points, all 0.
    void addPoints(Table table, uint16_t first, uint16_t count, bool writable = false);
    // Under mutex_: raw access for the models' own setters.
    uint16_t &point(Table table, uint16_t address);
    uint16_t point(Table table, uint16_t address) const;

private:
    std::vector<uint8_t> readBits(const uint8_t *pdu, size_t len);
    std::vector<uint8_t> readRegisters(Table table, const uint8_t *pdu, size_t len);
    std::vector<uint8_t> writeRegisters(const uint8_t *pdu, size_t len);

    const std::set<uint8_t> functions_;
    std::map<uint16_t, uint16_t> tables_[3];
    std::set<uint16_t> writable_;
    uint64_t writes_ = 0;
};

}  // namespace sim
