// PlantLink: the live tags published plant-wide as a Sparkplug B edge node
// (northbound/), beside the OPC UA endpoint. Started with live operation
// when the settings file is there (sparkplug.conf beside the program, or the
// file $MARLIN_SPARKPLUG_SETTINGS names); a refused file is reported with its
// line and nothing is started.
//
// It is the publishing pass's TagSink: it turns each published record of a
// selected tag into a metric sample (one Sparkplug device per instrument,
// metric "<group>/<tag>"), and at the pass's end hands the devices' health to
// the node and carries out the metric writes hosts sent (DCMD) by the rules
// of an OPC UA client's write: a value of the tag's exact type, to a writable
// signal, of a device that answers, handed to the instrument once as a write
// request. Each write, carried out or refused, is logged with its source.
//
// Threads: Start, Stop and the sink calls belong to the thread of the pass
// ([ui]); Stats is [any].
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Opc_tag_obj.h"
#include "Tag_sink.h"
#include "sparkplug_types.h"

class CAppCore;
namespace sparkplug {
class SparkplugNode;
}

class PlantLink : public TagSink {
public:
    explicit PlantLink(CAppCore &core);  // [ui]
    ~PlantLink() override;               // [ui] stops the node
    PlantLink(const PlantLink &) = delete;
    PlantLink &operator=(const PlantLink &) = delete;

    // Reads the settings and starts the node over the live tags. False when
    // there is nothing to start (no file, a refused file: the operator has
    // been told, the buffer could not be made).
    bool Start(const std::vector<COPC_Tag_Obj> &tags);  // [ui]
    void Stop();                                        // [ui]
    // Connected, messages sent, changes buffered and dropped.
    sparkplug::Status Stats() const;  // [any]

    void TagPublished(size_t i, const TagRecord &out) override;  // [ui]
    void PassEnded() override;                                   // [ui]

private:
    struct Target {
        int port = -1, dev = -1, sig = -1;
        VARTYPE vt = VT_EMPTY;
        std::string name;  // the metric's
    };
    void Execute(const sparkplug::Command &c);  // [ui]

    CAppCore &core_;
    std::unique_ptr<sparkplug::SparkplugNode> node_;
    std::vector<int32_t> metricOf_;  // per live tag: its metric, or -1
    std::vector<Target> targets_;    // per metric
    struct Device {
        int port, dev;
    };
    std::vector<Device> devices_;  // per Sparkplug device
    std::vector<bool> answering_;  // scratch of PassEnded
};
