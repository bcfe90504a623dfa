// Health at a glance: the tree's icons and colours from the serial layer's
// standing of ports and devices and the tags' values, the status bar's
// fields, the journal of events.
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

#include <utility>

#include "Event_list.h"
#include "Mainform.h"
#include "Signal_text.h"
#include "Tag_source.h"
#include "opcgate.h"

namespace {

QIcon Dot(const QColor &c) {
    // A transparent 12-pixel square holding a filled 10-pixel circle with a darker outline.
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(c.darker(150));
    p.setBrush(c);
    p.drawEllipse(1, 1, 10, 10);
    return QIcon(pm);
}

const QIcon &StandingIcon(Standing s) {
    // The icons are built once, on the first call, and shared by every item.
    static const QIcon unknown = Dot(QColor(170, 170, 170)), good = Dot(QColor(40, 170, 40)),
                       failing = Dot(QColor(220, 40, 40)), demoted = Dot(QColor(240, 150, 0)),
                       lost = Dot(QColor(120, 0, 0));
    switch (s) {
    case Standing::Good: return good;
    case Standing::Failing: return failing;
    case Standing::Demoted: return demoted;
    case Standing::PortLost: return lost;
    case Standing::Unknown: break;
    }
    return unknown;
}

int ShadeOf(ValueState v) {
    switch (v) {
    case ValueState::Good: return kShadeGood;
    case ValueState::Bad: return kShadeBad;
    case ValueState::NeverRead: return kShadeNeverRead;
    }
    // A value outside the enum is shown as bad.
    return kShadeBad;
}

}  // namespace

void TF_MainForm::RefreshHealth() {
    const CAppCore &view = core;
    int devices = 0, answering = 0, tags = 0;
    for (QTreeWidgetItemIterator it(TVBoardList); *it; ++it) {
        QTreeWidgetItem &item = **it;
        const NodeRef ref = TreeItemRef(item);
        // In configuration mode every icon is cleared and nothing is counted.
        if (!core.LiveMode) {
            if (!item.icon(0).isNull()) item.setIcon(0, QIcon());
            continue;
        }
        if (ref.kind == NodeKind::Port || ref.kind == NodeKind::Device) {
            const CCOM_Obj *port = PortAt(view, ref.a);
            if (!port) continue;
            Standing s = Standing::Unknown;
            if (ref.kind == NodeKind::Port) {
                s = PortStanding(*port);
            } else if (const CDivObj *dev = DeviceAt(view, ref.a, ref.b)) {
                s = DeviceStanding(*port, *dev);
                ++devices;
                // Only devices whose index resolves are counted, and answering counts those in
                // Good standing.
                if (s == Standing::Good) ++answering;
                // A change of standing goes to the journal (not the first look).
                const auto key = std::make_pair(ref.a, ref.b);
                const auto was = standings_.find(key);
                // A device seen for the first time only has its standing recorded. A later change
                // logs an event unless the new standing is Unknown. standings_ outlives rebuilds
                // and is keyed by port and device index.
                if (was != standings_.end() && was->second != s && s != Standing::Unknown)
                    AddEvent(PortText(*port), dev->Name, std::string("устройство ") + StandingText(s));
                standings_[key] = s;
            }
            item.setIcon(0, StandingIcon(s));
            item.setToolTip(0, QString::fromUtf8(StandingText(s)));
        } else if (ref.kind == NodeKind::Tag) {
            const COPC_Tag_Obj *tag = TagAt(view, ref.a, ref.b);
            if (!tag) continue;
            TagSource src;
            sTagData_dll rec{};
            // A tag counts as served only when it is linked, its source resolves and CopySignal
            // fills a record; otherwise it is drawn as unlinked.
            if (!tag->Linked || !ResolveSource(view, *tag, src) || !src.port->CopySignal(src.devIdx, src.sig, rec)) {
                SetTreeTagShade(item, kShadeUnlinked);
                continue;
            }
            ++tags;
            // The state of the copied value decides the colour.
            SetTreeTagShade(item, ShadeOf(ValueStateOf(rec)));
        }
    }

    // In configuration mode the status fields are reset, and the mqtt field is left as it was.
    if (!core.LiveMode) {
        Status().Set("mode", QString::fromUtf8("Режим конфигурации"));
        Status().Set("devices", QString());
        Status().Set("tags", QString());
        Status().Set("endpoint", QString::fromUtf8("OPC UA: не запущен"));
        return;
    }
    Status().Set("mode", QString::fromUtf8("Просмотр устройств"));
    Status().Set("devices", QString::fromUtf8("Устройств отвечает: %1 из %2").arg(answering).arg(devices),
                 QString::fromUtf8("Устройства, ответившие на последний запрос"));
    Status().Set("tags", QString::fromUtf8("Тегов обслуживается: %1").arg(tags));
    ServerStatus st{};
    QString endpoint = QString::fromUtf8("OPC UA: не запущен");
    QString tip;
    // Only a zero return counts as a valid status; otherwise the default text stays and no tooltip
    // is set.
    if (GetServerStatus(&st) == 0) {
        const QString text = QString::fromUtf8(st.text);
        switch (st.state) {
        case OPCGATE_SERVER_STARTING: endpoint = QString::fromUtf8("OPC UA: запускается"); break;
        case OPCGATE_SERVER_LISTENING:
            endpoint = QString::fromUtf8("OPC UA: %1 — обслуживает, сессий: %2").arg(text).arg(st.sessions);
            break;
        case OPCGATE_SERVER_RESTARTING: endpoint = QString::fromUtf8("OPC UA: перезапускается"); break;
        case OPCGATE_SERVER_FAILED: endpoint = QString::fromUtf8("OPC UA: не может обслуживать"); break;
        default: break;
        }
        // The server's text becomes the tooltip in every state, including ones the switch does not
        // name.
        tip = text;
    }
    Status().Set("endpoint", endpoint, tip);

    // Without a running plant the mqtt field is emptied.
    if (!core.PlantRunning()) {
        Status().Set("mqtt", QString());
        return;
    }
    const sparkplug::Status plant = core.PlantStatus();
    Status().Set("mqtt",
                 QString::fromUtf8("MQTT: %1, отправлено %2, в буфере %3, потеряно %4")
                     .arg(QString::fromUtf8(plant.connected ? "связь есть" : "нет связи"))
                     .arg(plant.sent)
                     .arg(plant.buffered)
                     .arg(plant.dropped),
                 QString::fromUtf8("Публикация тегов брокеру MQTT (Sparkplug B)"));
}

void TF_MainForm::N_EventListClick() {
    // show, raise and activateWindow together bring a journal that is already open to the front.
    EventList->show();
    EventList->raise();
    EventList->activateWindow();
}

void TF_MainForm::AddEvent(const std::string &port, const std::string &device, const std::string &text) {
    EventList->Add(port, device, text);
}
