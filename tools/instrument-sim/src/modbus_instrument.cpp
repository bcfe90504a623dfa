/*
 * Simulates a Modbus server with three tables of 16-bit points held in maps, so only the points
 * that addPoints created exist. The console reads and writes points with get and set. The bus
 * passes request PDUs to execute, which refuses functions outside the instrument's set and
 * dispatches the rest to readBits, readRegisters or writeRegisters under the same mutex. Replies
 * are PDUs without address or CRC, and errors are two-byte exception PDUs. writable_ is one
 * address set for all tables, and only writeRegisters consults it.
 */
#include "sim/modbus_instrument.h"

#include <cctype>
#include <string>

namespace sim {

namespace {

constexpr const char *kTableNames[] = {"di", "ir", "hr"};

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void putBe16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// The function code with its high bit set, followed by the exception code.
std::vector<uint8_t> exceptionReply(uint8_t function, uint8_t code) {
    return {static_cast<uint8_t>(function | 0x80), code};
}

}  // namespace

const char *tableName(Table table) { return kTableNames[static_cast<int>(table)]; }

// Matching ignores case, so "HR" finds the holding registers.
std::optional<Table> tableFromName(std::string_view name) {
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (int i = 0; i < 3; ++i)
        if (lower == kTableNames[i]) return static_cast<Table>(i);
    return std::nullopt;
}

ModbusInstrument::ModbusInstrument(Model model, std::set<uint8_t> functions)
    : Instrument(model), functions_(std::move(functions)) {}

void ModbusInstrument::addPoints(Table table, uint16_t first, uint16_t count, bool writable) {
    std::lock_guard lock(mutex_);
    // The 32-bit counter lets the loop end even when first plus count passes 0xFFFF.
    for (uint32_t a = first; a < uint32_t{first} + count; ++a) {
        tables_[static_cast<int>(table)][static_cast<uint16_t>(a)] = 0;
        if (writable) writable_.insert(static_cast<uint16_t>(a));
    }
}

uint16_t &ModbusInstrument::point(Table table, uint16_t address) {
    // std::map::at throws std::out_of_range for an address that has no point.
    return tables_[static_cast<int>(table)].at(address);
}

uint16_t ModbusInstrument::point(Table table, uint16_t address) const {
    return tables_[static_cast<int>(table)].at(address);
}

bool ModbusInstrument::set(Table table, uint16_t address, uint16_t value) {
    std::lock_guard lock(mutex_);
    auto &t = tables_[static_cast<int>(table)];
    auto it = t.find(address);
    if (it == t.end()) return false;
    // Discrete inputs hold only 0 or 1, so setting 5 stores 1.
    it->second = table == Table::DiscreteInputs ? (value != 0) : value;
    return true;
}

std::optional<uint16_t> ModbusInstrument::get(Table table, uint16_t address) const {
    std::lock_guard lock(mutex_);
    const auto &t = tables_[static_cast<int>(table)];
    auto it = t.find(address);
    if (it == t.end()) return std::nullopt;
    return it->second;
}

std::vector<uint16_t> ModbusInstrument::addresses(Table table) const {
    std::lock_guard lock(mutex_);
    std::vector<uint16_t> out;
    for (const auto &[a, v] : tables_[static_cast<int>(table)]) out.push_back(a);
    return out;
}

bool ModbusInstrument::writable(uint16_t address) const {
    std::lock_guard lock(mutex_);
    return writable_.count(address) != 0;
}

uint64_t ModbusInstrument::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<uint8_t> ModbusInstrument::execute(const uint8_t *pdu, size_t len) {
    if (len < 1) return {};
    const uint8_t function = pdu[0];
    std::lock_guard lock(mutex_);
    // The function must be in the instrument's set and also have a case below; both failures give
    // the same illegal-function reply.
    if (!functions_.count(function)) return exceptionReply(function, kIllegalFunction);
    switch (function) {
    case 2: return readBits(pdu, len);
    case 3: return readRegisters(Table::HoldingRegisters, pdu, len);
    case 4: return readRegisters(Table::InputRegisters, pdu, len);
    case 16: return writeRegisters(pdu, len);
    default: return exceptionReply(function, kIllegalFunction);
    }
}

// Function 2: start (2), quantity 1..2000 (2). Reply: byte count, bits
// packed eight to a byte, the first input in bit 0; unused high bits are 0.
std::vector<uint8_t> ModbusInstrument::readBits(const uint8_t *pdu, size_t len) {
    // Exactly function, start and quantity: five bytes.
    if (len != 5) return exceptionReply(pdu[0], kIllegalDataValue);
    const uint16_t start = be16(pdu + 1), quantity = be16(pdu + 3);
    if (quantity < 1 || quantity > 2000) return exceptionReply(pdu[0], kIllegalDataValue);
    const auto &t = tables_[static_cast<int>(Table::DiscreteInputs)];
    // The byte count rounds up: quantity 10 needs 2 bytes. Input i goes to byte i/8, bit i%8, so
    // input 9 is byte 1, bit 1.
    std::vector<uint8_t> out = {pdu[0], static_cast<uint8_t>((quantity + 7) / 8)};
    out.resize(2 + out[1], 0);
    for (uint32_t i = 0; i < quantity; ++i) {
        auto it = t.find(static_cast<uint16_t>(start + i));
        // start + i is computed in 32 bits so it cannot wrap, and a single missing point fails the
        // whole request.
        if (start + i > 0xFFFF || it == t.end()) return exceptionReply(pdu[0], kIllegalDataAddress);
        if (it->second) out[2 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    return out;
}

// Functions 3 and 4: start (2), quantity 1..125 (2). Reply: byte count,
// registers high byte first.
std::vector<uint8_t> ModbusInstrument::readRegisters(Table table, const uint8_t *pdu, size_t len) {
    if (len != 5) return exceptionReply(pdu[0], kIllegalDataValue);
    const uint16_t start = be16(pdu + 1), quantity = be16(pdu + 3);
    if (quantity < 1 || quantity > 125) return exceptionReply(pdu[0], kIllegalDataValue);
    const auto &t = tables_[static_cast<int>(table)];
    // Quantity is at most 125, so the byte count of at most 250 fits in one byte.
    std::vector<uint8_t> out = {pdu[0], static_cast<uint8_t>(quantity * 2)};
    for (uint32_t i = 0; i < quantity; ++i) {
        auto it = t.find(static_cast<uint16_t>(start + i));
        if (start + i > 0xFFFF || it == t.end()) return exceptionReply(pdu[0], kIllegalDataAddress);
        putBe16(out, it->second);
    }
    return out;
}

// Function 16: start (2), quantity 1..123 (2), byte count = 2 x quantity,
// values. Every register must exist and be writable, else nothing is written.
// Reply: start and quantity echoed.
std::vector<uint8_t> ModbusInstrument::writeRegisters(const uint8_t *pdu, size_t len) {
    if (len < 6) return exceptionReply(pdu[0], kIllegalDataValue);
    const uint16_t start = be16(pdu + 1), quantity = be16(pdu + 3);
    const uint8_t bytes = pdu[5];
    // Quantity 123 needs a byte count of 246, and the PDU must be exactly 6 bytes plus that count.
    if (quantity < 1 || quantity > 123 || bytes != quantity * 2 || len != 6u + bytes)
        return exceptionReply(pdu[0], kIllegalDataValue);
    auto &t = tables_[static_cast<int>(Table::HoldingRegisters)];
    // Every address is checked before any value is written, so a refused request changes nothing.
    for (uint32_t i = 0; i < quantity; ++i) {
        const uint32_t a = start + i;
        if (a > 0xFFFF || !t.count(static_cast<uint16_t>(a)) || !writable_.count(static_cast<uint16_t>(a)))
            return exceptionReply(pdu[0], kIllegalDataAddress);
    }
    for (uint32_t i = 0; i < quantity; ++i) t[static_cast<uint16_t>(start + i)] = be16(pdu + 6 + 2 * i);
    // writes_ counts accepted write requests, not registers.
    ++writes_;
    // The reply echoes the function, start and quantity.
    return {pdu[0], pdu[1], pdu[2], pdu[3], pdu[4]};
}

}  // namespace sim
