// DetailPanel: the right half of the main window (its Panel1). It holds one
// instance of each detail frame, each filling the panel, and shows the one for
// the tree node the operator clicked: snapshots for the roots and ports, a
// live view refreshed every 500 ms for devices and tags, and for groups in
// live operation.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "Config_tree.h"
#include "Frcomportcnt.h"
#include "Frdevofport.h"
#include "Frgroupcnt.h"
#include "Frparoftag.h"
#include "Frsigofdev.h"
#include "Frtagofgroup.h"

class CAppCore;

// A tag's source no longer exists (shifted out of range by a deletion).
inline constexpr const char *kTagSourceGoneText =
    "Просмотр данных параметров невозможен,\nВозможно удалено устройство привязки тэга.";
// A device's data could not be read.
inline constexpr const char *kDeviceDataFailedText =
    "Просмотр информации не возможен! \nВероятно отсутствует или не корректна dll, \nсконфигурированного устройства ";

class DetailPanel : public QWidget {
public:
    // Creates the six frames hidden, with the timers stopped, and makes the
    // panel's StopTimers the hook VariantToText stops the live views with.
    explicit DetailPanel(CAppCore &core, QWidget *parent = nullptr);  // [ui]
    ~DetailPanel() override;                                          // [ui]

    // A click on a node: hides all frames, stops the timers, shows the frame
    // for the node, builds a device's rows, starts the device or tag frame's
    // timer and runs the fill step once.
    void ShowFor(NodeKind kind, int a, int b);  // [ui]
    // Stops the refresh of the live frames.
    void StopTimers();  // [ui]
    // The fill step: updates the frame for the node selected at this moment
    // (which may have moved by keyboard since the click).
    void FillDetails();  // [ui]

    // The tree's selected node; without it, the node of the last ShowFor.
    // False when nothing is selected.
    std::function<bool(NodeRef &)> selectedNode;
    // Stops the run loop that publishes the tags; a device whose data cannot
    // be read stops it with the live frames. The core's by default.
    std::function<void()> stopRunLoop;

    // The visible frame, or null before the first click.
    QWidget *VisibleFrame() const;  // [ui]

    TFrm_COMPortCnt *Frm_COMPortCnt;
    TFrm_DevOfPort *Frm_DevOfPort;
    TFrm_SigOfDev *Frm_SigOfDev;
    TFrm_GroupCnt *Frm_GroupCnt;
    TFrm_TagOfGroup *Frm_TagOfGroup;
    TFrm_ParOfTag *Frm_ParOfTag;

private:
    QWidget *FrameFor(NodeKind kind) const;
    void Tick(QWidget *list);  // one timer tick: the fill step inside an update bracket
    void DeviceDataFailed();
    void TagSourceGone();

    CAppCore &core_;
    std::optional<NodeRef> clicked_;
    bool stoppedByValueDialog_ = false;  // a value's dialog has stopped the refresh
};
