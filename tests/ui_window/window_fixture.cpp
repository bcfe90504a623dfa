/*
 * Implements the window fixture and the helpers that drive the window from tests. The constructor
 * makes the core and then a form over it, and the destructor tears them down in reverse. Tests
 * either add objects straight into the core and call ShowConfiguration, which builds the tree
 * model and expands every node, or go through the window's dialogs with WithModal. Node text maps
 * to an absolute position in the core's tree model, and the form's ItemAt uses that same position.
 * Dump and WidgetTree turn the model and the widget into comparable text.
 */
#include "config_builders.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstring>

#include "Faddingdev.h"
#include "Pc_portoptions.h"

namespace uitest {

WindowFixture::WindowFixture(const std::string &plugsDir) {
    core = std::make_unique<CAppCore>(plugsDir);
    core->closeRequested = [this] {
        // form is null once the destructor has reset it, so a request made while the core is torn
        // down does nothing.
        if (form) form->close();
    };
    form = std::make_unique<TF_MainForm>(*core);
    form->show();
}

WindowFixture::~WindowFixture() {
    // The form was built over *core, so it must go first.
    form.reset();
    core.reset();
}

CCOM_Obj &WindowFixture::AddPort(int com, const std::vector<Dev> &devices) {
    auto port = std::make_unique<CCOM_Obj>();
    port->pMaster->COM_Num = static_cast<uint8_t>(com);
    for (const Dev &d : devices) {
        auto dev = std::make_unique<CDivObj>();
        dev->Name = d.name;
        dev->Link.ModAddr = d.addr;
        dev->SigCount = d.sigCount;
        // Each device gets sigCount value-initialized signal entries, named "<device>_S<i>"; for
        // example B[2] with 2 signals gives B[2]_S0 and B[2]_S1.
        dev->pSigInfo.assign(static_cast<size_t>(d.sigCount), sTagInfo_dll{});
        dev->pSigData.assign(static_cast<size_t>(d.sigCount), sTagData_dll{});
        for (int i = 0; i < d.sigCount; ++i) {
            // Unique across the configuration, as the number prefix makes them.
            const std::string name = d.name + "_S" + std::to_string(i);
            std::strncpy(dev->pSigInfo[static_cast<size_t>(i)].TagName, name.c_str(),
                         sizeof dev->pSigInfo[0].TagName - 1);
        }
        port->vCDivObj.push_back(std::move(dev));
    }
    core->Ports().push_back(std::move(port));
    // The reference points at the element the core now owns.
    return *core->Ports().back();
}

COPC_Tags_Group &WindowFixture::AddGroup(const std::string &name) { return testcfg::AddGroup(*core, name); }

COPC_Tag_Obj &WindowFixture::AddLinkedTag(COPC_Tags_Group &g, int p, int d, int s) {
    return testcfg::AddLinkedTag(*core, g, p, d, s);
}

COPC_Tag_Obj &WindowFixture::AddUnlinkedTag(COPC_Tags_Group &g, const std::string &name) {
    return testcfg::AddUnlinkedTag(g, name);
}

void WindowFixture::ShowConfiguration() {
    testcfg::BuildTreeModel(*core);
    // Expanding every node gives each model position a widget item, so ItemAt and the
    // position-based helpers line up.
    form->ExpandAll();
}

void WindowFixture::Select(int pos) {
    // An ASSERT in a void helper only returns from this helper; the calling test goes on.
    ASSERT_NE(form->ItemAt(pos), nullptr) << pos;
    form->SelectNode(pos);
}

int WindowFixture::PositionOf(const std::string &text) const {
    // Linear search; the first match wins, and -1 means the text is absent.
    for (size_t i = 0; i < core->ConfigTreeModel().size(); ++i)
        if (core->ConfigTreeModel()[i].text == text) return static_cast<int>(i);
    return -1;
}

void WindowFixture::Select(const std::string &text) {
    const int pos = PositionOf(text);
    ASSERT_GE(pos, 0) << text;
    Select(pos);
}

QStringList WindowFixture::Popup() {
    form->PMTreePopup();
    QStringList texts;
    // Separators are skipped, so the comparisons cover item texts only.
    for (QAction *a : form->PMTree->actions())
        if (!a->isSeparator()) texts << a->text();
    return texts;
}

ConfigTree WindowFixture::WidgetTree() const {
    ConfigTree out;
    for (QTreeWidgetItemIterator it(form->TVBoardList); *it; ++it) {
        int level = 0;
        // Counts ancestors: a top-level node is 0, and a tag under a group under "Переменные" is
        // 2.
        for (QTreeWidgetItem *p = (*it)->parent(); p; p = p->parent()) ++level;
        out.push_back({level, (*it)->text(0).toStdString()});
    }
    return out;
}

QTreeWidgetItem *WindowFixture::Item(const std::string &text) const { return form->ItemAt(PositionOf(text)); }

int PluginIndex(const CDLLsParam &registry, const std::string &part) {
    for (size_t i = 0; i < registry.vDLLs.size(); ++i)
        if (registry.vDLLs[i].Binding.DllName.find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
}

void AddPortThroughDialog(WindowFixture &f, int com, uint16_t waitTime) {
    // Position 0 is the first top-level node. CreateDialogs runs first so PortOptions exists
    // before its fields are set.
    f.Select(0);
    f.form->CreateDialogs();
    f.form->PortOptions->COM_Num = static_cast<uint8_t>(com);
    f.form->PortOptions->Speed = 9600;
    f.form->PortOptions->Parity = 0;
    f.form->PortOptions->StopBits = 0;
    f.form->PortOptions->WaitTime = waitTime;
    WithModal([&] { f.form->Menu_AddPortClick(); },
              [](QWidget *w) { static_cast<TfPC_port_options *>(w)->Bt_OKClick(); });
}

void AddDeviceThroughDialog(WindowFixture &f, const std::string &portText, int plugin) {
    f.Select(portText);
    WithModal([&] { f.form->Menu_AddDivClick(); },
              [plugin](QWidget *w) {
                  auto *dlg = static_cast<TF_AddingDev *>(w);
                  // The registry index is used directly as the list row.
                  dlg->LV_AddingDev->selectRow(plugin);
                  dlg->Bt_AddDefClick();
              });
}

void WithModal(const std::function<void()> &block, const std::function<void(QWidget *)> &operate) {
    bool done = false;
    QTimer poll;
    poll.setInterval(10);
    // Polls every 10 ms from the event loop that the modal dialog runs. The done flag keeps
    // operate to one call even when another timeout is already queued.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || done) return;
        done = true;
        poll.stop();
        operate(w);
    });
    poll.start();
    // A dialog that never closes must not hang the run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "the dialog did not close";
            w->close();
        }
    });
    // Both timers are locals, so neither can fire after this returns.
    guard.start(15000);
    block();
    EXPECT_TRUE(done) << "no dialog came up";
}

void Settle() {
    // Three passes, so events posted by handlers in one pass also get to run.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

std::string Dump(const ConfigTree &tree) {
    std::string out;
    // Two spaces per level; for example, level 2 gives four spaces before the text.
    for (const TreeNode &n : tree) out += std::string(static_cast<size_t>(n.level) * 2, ' ') + n.text + "\n";
    return out;
}

}  // namespace uitest
