/*
 * Publishes the configuration's linked tags to an MQTT broker through a Sparkplug node and turns
 * its write commands into device writes. Start reads the settings and builds the node's model of
 * devices and metrics from the tags. It also keeps parallel tables: metricOf_ maps a tag's
 * position to its metric, targets_ maps a metric back to its port, device, signal and type, and
 * devices_ and answering_ map each Sparkplug device to its device and health. After Start
 * succeeds, TagPublished feeds samples as tags are published and PassEnded closes each pass;
 * without a node both return at once.
 */
#include "Plant_link.h"

#include <cmath>
#include <filesystem>
#include <cstring>
#include <map>
#include <utility>

#include "App_core.h"
#include "dialogs.h"
#include "exedir.h"
#include "filetime.h"
#include "sparkplug_node.h"
#include "sparkplug_settings.h"
#include "variant.h"

namespace {

using sparkplug::DataType;

// The Sparkplug type of a tag's VARTYPE; false for types whose value a pass
// never moves (they are not published).
bool TypeOf(VARTYPE vt, DataType &t) {
    switch (vt) {
    case VT_I1: t = DataType::Int8; return true;
    case VT_UI1: t = DataType::UInt8; return true;
    case VT_I2: t = DataType::Int16; return true;
    case VT_UI2: t = DataType::UInt16; return true;
    case VT_I4:
    // VT_INT shares Int32 with VT_I4, and VT_UINT shares UInt32 with VT_UI4; every other type is
    // left out of the model.
    case VT_INT: t = DataType::Int32; return true;
    case VT_UI4:
    case VT_UINT: t = DataType::UInt32; return true;
    case VT_R4: t = DataType::Float; return true;
    case VT_R8: t = DataType::Double; return true;
    case VT_BOOL: t = DataType::Boolean; return true;
    case VT_BSTR: t = DataType::String; return true;
    default: return false;
    }
}

sparkplug::Value ValueOf(const VARIANT &v, VARTYPE vt) {
    sparkplug::Value out;
    switch (vt) {
    // Signed values are sign-extended to 64 bits: a VT_I1 of -1 sets every bit, which ValueText
    // prints back as -1.
    case VT_I1: out.bits = static_cast<uint64_t>(static_cast<int64_t>(v.cVal)); break;
    case VT_UI1: out.bits = v.bVal; break;
    case VT_I2: out.bits = static_cast<uint64_t>(static_cast<int64_t>(v.iVal)); break;
    case VT_UI2: out.bits = v.uiVal; break;
    case VT_I4:
    case VT_INT: out.bits = static_cast<uint64_t>(static_cast<int64_t>(v.lVal)); break;
    case VT_UI4:
    case VT_UINT: out.bits = v.ulVal; break;
    // Floats travel as their bit pattern: a VT_R4 in the low 32 bits, a VT_R8 in all 64.
    case VT_R4: {
        uint32_t b;
        std::memcpy(&b, &v.fltVal, sizeof b);
        out.bits = b;
        break;
    }
    case VT_R8: std::memcpy(&out.bits, &v.dblVal, sizeof out.bits); break;
    case VT_BOOL: out.bits = v.boolVal ? 1 : 0; break;
    case VT_BSTR:
        // Text is taken only when the variant actually holds a non-null string; otherwise it stays
        // empty.
        if (v.vt == VT_BSTR && v.bstrVal) out.text = BstrToUtf8(v.bstrVal);
        break;
    default: break;
    }
    return out;
}

// The command's value as a VARIANT of the tag's type.
VARIANT VariantOf(const sparkplug::Value &val, VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    switch (vt) {
    // Each case keeps only the low bits its type holds, so a value too wide for the tag is cut,
    // not refused.
    case VT_I1: v.cVal = static_cast<char>(val.bits); break;
    case VT_UI1: v.bVal = static_cast<uint8_t>(val.bits); break;
    case VT_I2: v.iVal = static_cast<int16_t>(val.bits); break;
    case VT_UI2: v.uiVal = static_cast<uint16_t>(val.bits); break;
    case VT_I4:
    case VT_INT: v.lVal = static_cast<int32_t>(val.bits); break;
    case VT_UI4:
    case VT_UINT: v.ulVal = static_cast<uint32_t>(val.bits); break;
    case VT_R4: {
        const auto b = static_cast<uint32_t>(val.bits);
        std::memcpy(&v.fltVal, &b, sizeof b);
        break;
    }
    case VT_R8: std::memcpy(&v.dblVal, &val.bits, sizeof v.dblVal); break;
    // True is stored as -1, the VARIANT convention for VT_BOOL. Strings never reach here, because
    // Execute refuses VT_BSTR first.
    case VT_BOOL: v.boolVal = val.bits ? static_cast<int16_t>(-1) : static_cast<int16_t>(0); break;
    default: break;
    }
    return v;
}

std::string ValueText(const sparkplug::Value &val, VARTYPE vt) {
    switch (vt) {
    case VT_R4: {
        float f;
        const auto b = static_cast<uint32_t>(val.bits);
        std::memcpy(&f, &b, sizeof f);
        return std::to_string(f);
    }
    case VT_R8: {
        double d;
        std::memcpy(&d, &val.bits, sizeof d);
        return std::to_string(d);
    }
    case VT_BOOL: return val.bits ? "true" : "false";
    case VT_I1:
    case VT_I2:
    case VT_I4:
    // Signed types print through int64_t, which undoes ValueOf's sign extension; unsigned types
    // print their bits as they are.
    case VT_INT: return std::to_string(static_cast<int64_t>(val.bits));
    case VT_BSTR: return "\"" + val.text + "\"";
    default: return std::to_string(val.bits);
    }
}

// 100 ns since 1601 to ms since 1970.
uint64_t UnixMs(const FILETIME &ft) {
    // The count of 100 ns ticks from 1601 to 1970; dividing the difference by 10000 gives
    // milliseconds. A time at or before 1970, a zero FILETIME included, gives 0.
    constexpr uint64_t kEpoch = 116444736000000000ULL;
    const uint64_t v = FileTimeToU64(ft);
    return v > kEpoch ? (v - kEpoch) / 10000 : 0;
}

// A device id is a topic level: no separators or wildcards.
std::string DeviceId(const std::string &name) {
    std::string id = name;
    // For example, "Pump/1" becomes "Pump_1".
    for (char &c : id)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return id;
}

}  // namespace

PlantLink::PlantLink(CAppCore &core) : core_(core) {}

PlantLink::~PlantLink() { Stop(); }

bool PlantLink::Start(const std::vector<COPC_Tag_Obj> &tags) {
    sparkplug::Settings settings;
    std::string error;
    const std::string path = sparkplug::SettingsPath(ExeDir());
    switch (sparkplug::ReadSettings(path, settings, error)) {
    // No settings file means MQTT is not wanted, and nothing is reported; a refused file is shown
    // to the operator.
    case sparkplug::SettingsResult::Absent: return false;
    case sparkplug::SettingsResult::Refused:
        Dialogs().message(MsgKind::Error, "Файл настроек MQTT отвергнут: " + error + ". Публикация в MQTT не запущена.",
                          "Marlin");
        return false;
    case sparkplug::SettingsResult::Ok: break;
    }

    sparkplug::NodeModel model;
    model.ports = static_cast<uint32_t>(core_.Ports().size());
    std::map<std::pair<int, int>, uint32_t> deviceIndex;
    std::map<std::string, int> ids;
    metricOf_.assign(tags.size(), -1);
    auto &ports = core_.Ports();
    for (size_t i = 0; i < tags.size(); ++i) {
        const COPC_Tag_Obj &e = tags[i];
        DataType type;
        // A tag is published only when it is linked, of a type TypeOf maps, selected by the
        // settings, and points at an existing port and device.
        if (!e.Linked || !TypeOf(e.Record.value.vt, type) || !sparkplug::Selected(settings, e.GroupName, e.Name))
            continue;
        if (e.PortIdx < 0 || static_cast<size_t>(e.PortIdx) >= ports.size()) continue;
        const auto &devices = ports[static_cast<size_t>(e.PortIdx)]->vCDivObj;
        if (e.DevIdx < 0 || static_cast<size_t>(e.DevIdx) >= devices.size()) continue;
        const CDivObj &dev = *devices[static_cast<size_t>(e.DevIdx)];
        const auto key = std::make_pair(e.PortIdx, e.DevIdx);
        auto found = deviceIndex.find(key);
        if (found == deviceIndex.end()) {
            std::string id = DeviceId(dev.Name);
            // An empty or already used id gets the 1-based port number and the bus address: a
            // second "Pump" at address 5 on port index 0 becomes "Pump_1_5", and an empty name
            // becomes "1_5".
            if (id.empty() || ids.count(id))
                id += (id.empty() ? "" : "_") + std::to_string(e.PortIdx + 1) + "_" + std::to_string(dev.Link.ModAddr);
            ids[id] = 1;
            // A device enters the model the first time one of its tags does, and its index in
            // model.devices equals its index in devices_.
            found = deviceIndex.emplace(key, static_cast<uint32_t>(model.devices.size())).first;
            model.devices.push_back({id, {}});
            devices_.push_back({e.PortIdx, e.DevIdx});
        }
        sparkplug::MetricDef def;
        def.name = e.GroupName + "/" + e.Name;
        def.type = type;
        const size_t sig = static_cast<size_t>(e.SigIdx);
        // Only read-write signals that are not strings accept writes from the broker.
        def.writable = e.SigIdx >= 0 && sig < dev.pSigInfo.size() &&
                       dev.pSigInfo[sig].Access == DRV_ACCESS_READ_WRITE && type != DataType::String;
        def.deadband = sparkplug::DeadbandOf(settings, def.name);
        def.device = found->second;
        // metricOf_, the device's metric list and targets_ all take the metric's index before def
        // joins model.metrics, so targets_[m] describes metric m.
        metricOf_[i] = static_cast<int32_t>(model.metrics.size());
        model.devices[found->second].metrics.push_back(static_cast<uint32_t>(model.metrics.size()));
        targets_.push_back({e.PortIdx, e.DevIdx, e.SigIdx, e.Record.value.vt, def.name});
        model.metrics.push_back(std::move(def));
    }
    const std::string dir = settings.bufferDir.empty() ? StateDir() : settings.bufferDir;
    // Without a buffer folder the node is not created; the error of create_directories below is
    // ignored.
    if (dir.empty()) {
        Dialogs().log("MQTT: папка состояния неизвестна; публикация в MQTT не запущена");
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    node_ = std::make_unique<sparkplug::SparkplugNode>(std::move(settings), std::move(model),
                                                       [](const std::string &text) { Dialogs().log(text); });
    // A node that fails to start is dropped, so the other methods see no node.
    if (!node_->Start(dir + "/sparkplug-buffer.bin")) {
        node_.reset();
        return false;
    }
    // Holds one entry per Sparkplug device, filled in by PassEnded.
    answering_.assign(devices_.size(), true);
    return true;
}

void PlantLink::Stop() { node_.reset(); }

sparkplug::Status PlantLink::Stats() const { return node_ ? node_->Stats() : sparkplug::Status{}; }

void PlantLink::TagPublished(size_t i, const TagRecord &out) {
    if (!node_ || i >= metricOf_.size() || metricOf_[i] < 0) return;
    const auto m = static_cast<uint32_t>(metricOf_[i]);
    sparkplug::Sample s;
    s.value = ValueOf(out.value, targets_[m].vt);
    s.timeMs = UnixMs(out.timestamp);
    // Only quality 192 is sent as good; any other value is sent as bad.
    s.good = out.quality == 192;
    node_->Offer(m, s);
}

void PlantLink::PassEnded() {
    if (!node_) return;
    auto &ports = core_.Ports();
    // answering_ follows the order of devices_, so entry d is Sparkplug device d.
    for (size_t d = 0; d < devices_.size(); ++d)
        answering_[d] = ports[static_cast<size_t>(devices_[d].port)]
                            ->vCDivObj[static_cast<size_t>(devices_[d].dev)]
                            ->Health.Answering();
    node_->EndPass(answering_);
    // Commands run on this thread, and only after the pass's health has been handed to the node.
    for (const sparkplug::Command &c : node_->TakeCommands()) Execute(c);
}

void PlantLink::Execute(const sparkplug::Command &c) {
    const Target &t = targets_[c.metric];
    // what is built first so that every outcome, refused or accepted, is logged with the tag, the
    // value and the command's source.
    const std::string what = "MQTT: запись \"" + t.name + "\" = " + ValueText(c.value, t.vt) + " (" + c.source + ")";
    auto &ports = core_.Ports();
    CCOM_Obj &port = *ports[static_cast<size_t>(t.port)];
    const CDivObj &dev = *port.vCDivObj[static_cast<size_t>(t.dev)];
    const size_t sig = static_cast<size_t>(t.sig);
    // Checks run in order: the value's type, writability (as decided in Start), whether the device
    // answers, finiteness for floats, then the write request. The first check that fails is logged
    // and ends the call.
    if (!c.typed) {
        Dialogs().log(what + " отклонена: значение не того типа, что у тега");
        return;
    }
    if (t.sig < 0 || sig >= dev.pSigInfo.size() || dev.pSigInfo[sig].Access != DRV_ACCESS_READ_WRITE ||
        t.vt == VT_BSTR) {
        Dialogs().log(what + " отклонена: сигнал только для чтения");
        return;
    }
    if (!dev.Health.Answering()) {
        Dialogs().log(what + " отклонена: устройство не отвечает");
        return;
    }
    if (t.vt == VT_R4 || t.vt == VT_R8) {
        double d;
        if (t.vt == VT_R8) {
            std::memcpy(&d, &c.value.bits, sizeof d);
        } else {
            float f;
            const auto b = static_cast<uint32_t>(c.value.bits);
            std::memcpy(&f, &b, sizeof f);
            // A VT_R4 is widened to double only for the finiteness test; the value written keeps
            // its float bits.
            d = f;
        }
        // NaN and the infinities are refused as the OPC UA endpoint refuses
        // them: no instrument's setpoint means either.
        if (!std::isfinite(d)) {
            Dialogs().log(what + " отклонена: значение не является конечным числом");
            return;
        }
    }
    const VARIANT v = VariantOf(c.value, t.vt);
    // A false return from RequestWrite is logged as the signal not being found.
    if (!port.RequestWrite(t.dev, t.sig, v)) {
        Dialogs().log(what + " отклонена: сигнал не найден");
        return;
    }
    Dialogs().log(what + " принята");
}
