/*
 * Switches the panel among six stacked detail frames and drives their refresh. ShowFor picks and
 * shows the frame for a clicked node, starts that frame's timer where the view is live, and runs
 * FillDetails once. Each timer tick then runs FillDetails inside an update bracket. FillDetails
 * asks selectedNode for the current node, falls back to the last click, and hands off to that
 * frame's fill. A value dialog can stop the timers through the hook set in the constructor, and
 * read failures stop them and report an error.
 */
#include "Detail_panel.h"

#include <map>

#include <QGridLayout>

#include "App_core.h"
#include "Report_list.h"
#include "Zem_conver.h"
#include "dialogs.h"

DetailPanel::DetailPanel(CAppCore &core, QWidget *parent)
    : QWidget(parent), Frm_COMPortCnt(new TFrm_COMPortCnt(this)), Frm_DevOfPort(new TFrm_DevOfPort(this)),
      Frm_SigOfDev(new TFrm_SigOfDev(this)), Frm_GroupCnt(new TFrm_GroupCnt(this)),
      Frm_TagOfGroup(new TFrm_TagOfGroup(this)), Frm_ParOfTag(new TFrm_ParOfTag(this)), core_(core) {
    // Captures the core by reference, as core_ does; callers may replace this default.
    stopRunLoop = [&core] { core.StopRunLoop(); };
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget *f : {static_cast<QWidget *>(Frm_COMPortCnt), static_cast<QWidget *>(Frm_DevOfPort),
                       static_cast<QWidget *>(Frm_SigOfDev), static_cast<QWidget *>(Frm_GroupCnt),
                       static_cast<QWidget *>(Frm_TagOfGroup), static_cast<QWidget *>(Frm_ParOfTag)}) {
        // All six frames share grid cell (0,0), so only the shown one takes the space; each starts
        // hidden, and VisibleFrame returns null until the first click.
        layout->addWidget(f, 0, 0);
        f->hide();
    }
    // Nothing refreshes before a node has been clicked.
    StopTimers();
    connect(Frm_SigOfDev->Timer1, &QTimer::timeout, this, [this] { Tick(Frm_SigOfDev->LV_DataDev); });
    connect(Frm_ParOfTag->Timer1, &QTimer::timeout, this, [this] { Tick(Frm_ParOfTag->LV_OPCTagParams); });
    connect(Frm_TagOfGroup->Timer1, &QTimer::timeout, this, [this] { Tick(Frm_TagOfGroup->LV_TagOfGroup); });
    // Refilters the group's tag list as the filter text changes, but only while that frame is the
    // one shown.
    connect(Frm_TagOfGroup->Filter, &QLineEdit::textChanged, this, [this] {
        if (Frm_TagOfGroup->isVisibleTo(this)) FillDetails();
    });
    // The destructor sets this hook back to null, so it is never called on a destroyed panel.
    SetStopLiveTimersHook([this] {
        StopTimers();
        stoppedByValueDialog_ = true;
    });
}

DetailPanel::~DetailPanel() {
    SetStopLiveTimersHook(nullptr);
    StopTimers();
}

QWidget *DetailPanel::FrameFor(NodeKind kind) const {
    switch (kind) {
    case NodeKind::PortsRoot: return Frm_COMPortCnt;
    case NodeKind::Port: return Frm_DevOfPort;
    case NodeKind::Device: return Frm_SigOfDev;
    case NodeKind::TagsRoot: return Frm_GroupCnt;
    case NodeKind::Group: return Frm_TagOfGroup;
    case NodeKind::Tag: return Frm_ParOfTag;
    }
    return nullptr;
}

QWidget *DetailPanel::VisibleFrame() const {
    // Returns the first frame visible relative to the panel; ShowFor keeps at most one shown.
    for (NodeKind k :
         {NodeKind::PortsRoot, NodeKind::Port, NodeKind::Device, NodeKind::TagsRoot, NodeKind::Group, NodeKind::Tag})
        if (FrameFor(k)->isVisibleTo(this)) return FrameFor(k);
    return nullptr;
}

void DetailPanel::StopTimers() {
    Frm_SigOfDev->Timer1->stop();
    Frm_ParOfTag->Timer1->stop();
    Frm_TagOfGroup->Timer1->stop();
}

void DetailPanel::ShowFor(NodeKind kind, int a, int b) {
    for (NodeKind k :
         {NodeKind::PortsRoot, NodeKind::Port, NodeKind::Device, NodeKind::TagsRoot, NodeKind::Group, NodeKind::Tag})
        FrameFor(k)->hide();
    // Without this stop, a timer from the previous frame could keep ticking into the new node's
    // fill.
    StopTimers();
    clicked_ = NodeRef{kind, a, b};
    QWidget *frame = FrameFor(kind);
    frame->show();
    frame->raise();
    if (kind == NodeKind::Device) {
        // Reset before Build: if Build raises a value dialog that calls the stop hook, the flag is
        // set again and the device timer below is not started.
        stoppedByValueDialog_ = false;
        const FillResult built = Frm_SigOfDev->Build(core_, a, b);
        if (built == FillResult::Failed) {
            DeviceDataFailed();
            return;
        }
        // The operator has just answered for a value the rows show: the
        // refresh stays off and the same question is not asked again at once.
        if (built == FillResult::Ended || stoppedByValueDialog_) return;
        Frm_SigOfDev->Timer1->start();
    } else if (kind == NodeKind::Tag) {
        Frm_ParOfTag->Timer1->start();
    } else if (kind == NodeKind::Group && core_.LiveMode) {
        Frm_TagOfGroup->Timer1->start();
    }
    FillDetails();
    // Texts are measured once the frame holds them: nothing is shown cut.
    const std::map<NodeKind, QTableView *> lists = {
        {NodeKind::PortsRoot, Frm_COMPortCnt->LV_COMPortCnt}, {NodeKind::Port, Frm_DevOfPort->LV_DevOfPort},
        {NodeKind::Device, Frm_SigOfDev->LV_DataDev},         {NodeKind::TagsRoot, Frm_GroupCnt->LV_GroupCnt},
        {NodeKind::Group, Frm_TagOfGroup->LV_TagOfGroup},     {NodeKind::Tag, Frm_ParOfTag->LV_OPCTagParams}};
    // Every NodeKind is in the map, so at() always finds a list.
    WidenToContents(lists.at(kind));
}

void DetailPanel::FillDetails() {
    NodeRef node;
    // selectedNode wins over the click, so keyboard moves in the tree are followed; when it
    // reports nothing selected the step does nothing at all.
    if (selectedNode) {
        if (!selectedNode(node)) return;
    } else if (clicked_) {
        node = *clicked_;
    } else {
        return;
    }
    switch (node.kind) {
    case NodeKind::PortsRoot: Frm_COMPortCnt->Fill(core_); break;
    case NodeKind::Port: Frm_DevOfPort->Fill(core_, node.a); break;
    case NodeKind::Device:
        // Build runs only from ShowFor; timer ticks reach the device frame through Refresh.
        if (Frm_SigOfDev->Refresh(core_, node.a, node.b) == FillResult::Failed) DeviceDataFailed();
        break;
    case NodeKind::TagsRoot: Frm_GroupCnt->Fill(core_); break;
    case NodeKind::Group: Frm_TagOfGroup->Fill(core_, node.a); break;
    case NodeKind::Tag:
        if (Frm_ParOfTag->Fill(core_, node.a, node.b) == FillResult::Failed) TagSourceGone();
        break;
    }
}

void DetailPanel::Tick(QWidget *list) {
    // The bracket is scoped to exactly this one fill step.
    ListUpdate bracket(list);
    FillDetails();
}

void DetailPanel::DeviceDataFailed() {
    // The timers stop before the message, so no tick reruns the failing fill while the box is
    // open.
    if (stopRunLoop) stopRunLoop();
    StopTimers();
    Dialogs().message(MsgKind::Error, kDeviceDataFailedText, "Marlin");
}

void DetailPanel::TagSourceGone() {
    // A lost tag source stops only the timers; the run loop keeps going.
    StopTimers();
    Dialogs().message(MsgKind::Error, kTagSourceGoneText, "Marlin");
}
