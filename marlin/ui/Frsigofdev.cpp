/*
 * Shows a device's signals through SignalTableModel. Build clears the model and makes one row per
 * signal with its name, type and live texts. Refresh then rewrites only the live texts from a
 * fresh copy of the device's records. Refresh needs an earlier Build for the same device, because
 * it checks the record count against the model's rows.
 */
#include "Frsigofdev.h"

#include <QVBoxLayout>

#include <algorithm>

#include "Report_list.h"
#include "Tag_source.h"

TFrm_SigOfDev::TFrm_SigOfDev(QWidget *parent)
    : QWidget(parent), LV_DataDev(new QTableView(this)), Model(new SignalTableModel(this)), Timer1(new QTimer(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LV_DataDev);
    SetupReport(LV_DataDev);
    LV_DataDev->setModel(Model);
    SetColumnWidths(LV_DataDev, {{"Имя тэга", 80}, {"Тип", 0}, {"Значение", 80}, {"Время", 140}, {"Качество", 135}});
    Timer1->setInterval(kRefreshMs);
}

FillResult TFrm_SigOfDev::Build(const CAppCore &core, int port, int dev) {
    Model->Clear();
    const CDivObj *d = DeviceAt(core, port, dev);
    std::vector<sTagData_dll> records;
    if (!d || !PortAt(core, port)->CopyDeviceData(dev, records)) return FillResult::Failed;
    // The row count is the smaller of the two sizes: 12 records and 10 signal descriptions give 10
    // rows.
    const size_t n = std::min(records.size(), d->pSigInfo.size());
    std::vector<SignalTableModel::Row> rows;
    rows.reserve(n);
    FillResult result = FillResult::Done;
    for (size_t s = 0; s < n; ++s) {
        SignalTableModel::Row row{SignalName(d->pSigInfo[s]), SignalTypeText(d->pSigInfo[s]), {}};
        const bool goOn = LiveText(records[s], row.live, core.LiveMode);
        rows.push_back(std::move(row));
        // The rows built so far, this one included, still go into the model.
        if (!goOn) {
            result = FillResult::Ended;
            break;
        }
    }
    Model->SetRows(std::move(rows));
    return result;
}

FillResult TFrm_SigOfDev::Refresh(const CAppCore &core, int port, int dev) {
    std::vector<sTagData_dll> records;
    const CCOM_Obj *p = PortAt(core, port);
    if (!p || !p->CopyDeviceData(dev, records)) return FillResult::Failed;
    if (records.size() > static_cast<size_t>(Model->rowCount())) return FillResult::Failed;
    std::vector<SignalLiveText> live(records.size());
    for (size_t s = 0; s < records.size(); ++s) {
        if (!LiveText(records[s], live[s], core.LiveMode)) {
            // Only the rows filled so far, the stopping one included, are handed to UpdateLive.
            live.resize(s + 1);
            Model->UpdateLive(live);
            return FillResult::Ended;
        }
    }
    Model->UpdateLive(live);
    return FillResult::Done;
}
