// Loading: the configuration in memory is torn down and rebuilt from a file,
// object by object, each appended to its list together with its tree node,
// so that at any stop the two still correspond position for position.
#include <sys/stat.h>
#include <tinyxml.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Config_editor.h"
#include "Zem_conver.h"
#include "cfg_file.h"
#include "cfg_format.h"
#include "dialogs.h"
#include "xml_encoding.h"

namespace {

using namespace cfgfmt;

// The operator's texts. "СОМ" and "ОРС" in them are spelt in Cyrillic letters.
const char *const kNoFile = "Файл конфигурации отсуствует!";
// Under the ports that did not open, one a line.
const char *const kPortsKept = "Эти порты остаются в конфигурации со своими устройствами и тегами; теги их устройств\n"
                               "публикуются с плохим качеством, пока порт не откроется. Программа продолжает\n"
                               "открывать их при опросе.";
const char *const kInvalid = "Конфигурация в конфигурационном файле\n"
                             "не корректна.\n"
                             "Сконфигурируйте ОРС сервер вручную\n";
// Followed by the plug-in's file name, a line break and kGoOn.
const std::string kPluginMissing = "В каталоге Plugs проекта,\nотсутствует файл ";
const char *const kGoOn = "Продолжить?";

// The file's content is not a configuration: the load stops where it is.
// detail: a line for the operator under kInvalid naming what is wrong; empty
// for the checks that have always said kInvalid alone.
struct InvalidContent {
    std::string detail;
};

// A decimal integer that fits 32 bits, blanks around it allowed.
bool ParseInt(const char *text, int32_t &value) {
    const char *end = text + std::strlen(text);
    while (text < end && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')) ++text;
    while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
    if (text < end && *text == '+') {
        ++text;
        if (text < end && *text == '-') return false;  // from_chars would take "+-1"
    }
    const auto r = std::from_chars(text, end, value);
    return text != end && r.ec == std::errc() && r.ptr == end;
}

// A required number: present and a decimal integer that fits 32 bits.
int32_t RequiredInt(const TiXmlElement &e, const char *name) {
    const char *text = e.Attribute(name);
    int32_t value = 0;
    if (!text || !ParseInt(text, value)) throw InvalidContent{};
    return value;
}

// The wait time is the one number that may be left out or empty.
uint16_t WaitTime(const TiXmlElement &e) {
    const char *text = e.Attribute(kWaitTime);
    if (!text || !*text) return kDefaultWaitTime;
    return static_cast<uint16_t>(RequiredInt(e, kWaitTime));
}

// The guard and demotion settings of a port, which files written before them
// do not have. Like the wait time, each may be left out or empty and then
// has its default; a value that is there must be an integer within the
// setting's range, or the load stops with the setting named.
struct OptionalPortSetting {
    const char *attribute;
    const char *what;  // the operator's name
    const char *unit;  // after the range, with its blank
    uint16_t byDefault;
    SettingRange range;
};

uint16_t PortSetting(const TiXmlElement &e, const OptionalPortSetting &s, uint8_t com) {
    const char *text = e.Attribute(s.attribute);
    if (!text || !*text) return s.byDefault;
    int32_t value = 0;
    if (ParseInt(text, value) && s.range.Holds(value)) return static_cast<uint16_t>(value);
    throw InvalidContent{"Порт COM" + std::to_string(com) + ", " + s.what + " (" + s.attribute + "=\"" +
                         ShortText(text, 24) + "\"): допустимо целое число от " + std::to_string(s.range.min) + " до " +
                         std::to_string(s.range.max) + s.unit + "."};
}

const OptionalPortSetting kGuardSetting{kGuardTime, "защитная пауза", " мс", CCOM_master::kDefaultGuardTime,
                                        PortSettings::kGuardTimeRange};
const OptionalPortSetting kDemoteAfterSetting{kDemoteAfter, "демотирование после ошибок подряд", "",
                                              DeviceHealth::kDefaultDemoteAfter, PortSettings::kDemoteAfterRange};
const OptionalPortSetting kDemotePeriodSetting{kDemotePeriod, "период опроса демотированного", " с",
                                               DeviceHealth::kDefaultDemotePeriodS, PortSettings::kDemotePeriodRange};

// A text, empty when absent.
std::string Text(const TiXmlElement &e, const char *name) {
    const char *text = e.Attribute(name);
    return text ? std::string(text) : std::string();
}

const TiXmlElement &Required(const TiXmlElement *e) {
    if (!e) throw InvalidContent{};
    return *e;
}

// The file as a document with its texts in UTF-8; false when it is no
// well-formed XML file or its text was refused (read.refusal then says why).
// Only a regular file is read, never a folder, nor a pipe that would be
// waited on for ever.
bool ReadDocument(const std::string &file, TiXmlDocument &doc, XmlFileRead &read) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    try {
        return ReadXmlFile(file, doc, read);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

class Loader {
public:
    explicit Loader(CAppCore &core) : core_(core) {}

    // True when the load went through the whole file (devices may have
    // been skipped on the way).
    bool Run(const TiXmlDocument &doc) {
        const TiXmlElement &file = Required(doc.FirstChildElement(kFile));
        TimeType(Required(file.FirstChildElement(kPrm)));
        const TiXmlElement &ports = Required(file.FirstChildElement(kPorts));
        for (const TiXmlElement *e = ports.FirstChildElement(kPort); e; e = e->NextSiblingElement(kPort))
            if (!Port(*e)) return false;
        const TiXmlElement &tags = Required(file.FirstChildElement(kTags));
        for (const TiXmlElement *e = tags.FirstChildElement(kGroup); e; e = e->NextSiblingElement(kGroup)) Group(*e);
        return true;
    }

    // Tags whose device was skipped have lost their source; the operator
    // learns which.
    void ReportUnlinked() const {
        if (unlinked_.empty()) return;
        std::string text = "Устройства, пропущенные при чтении конфигурации, были источниками тегов.\n"
                           "Эти теги отсоединены:\n";
        for (const std::string &name : unlinked_) text += name + "\n";
        Dialogs().message(MsgKind::Warning, text, kCaption);
    }

    // The ports that did not open, in one message.
    void ReportClosedPorts() const {
        if (closedPorts_.empty()) return;
        std::string text = closedPorts_.size() == 1 ? "Порт не открылся:\n" : "Порты не открылись:\n";
        for (const std::string &line : closedPorts_) text += line + "\n";
        Dialogs().message(MsgKind::Warning, text + kPortsKept, kCaption);
    }

    // What of the file is not in the configuration now, by the file's
    // elements against what the load took: the ports and devices not
    // loaded, the groups and tags not loaded, and the links lost with a
    // skipped device. Empty when the configuration holds the whole file.
    std::vector<std::string> Missing(const TiXmlDocument &doc) const {
        std::vector<std::string> out;
        const TiXmlElement *file = doc.FirstChildElement(kFile);
        if (!file) return {"всё содержимое файла (в нём нет элемента " + std::string(kFile) + ")"};
        size_t p = 0;
        if (const TiXmlElement *ports = file->FirstChildElement(kPorts))
            for (const TiXmlElement *e = ports->FirstChildElement(kPort); e; e = e->NextSiblingElement(kPort), ++p) {
                const std::string port = "COM" + Text(*e, kNum);
                size_t d = 0;
                if (p >= devicePos_.size()) {  // the port itself was not loaded
                    for (const TiXmlElement *m = e->FirstChildElement(kDevice); m; m = m->NextSiblingElement(kDevice))
                        ++d;
                    out.push_back("порт " + port + " (устройств: " + std::to_string(d) + ")");
                    continue;
                }
                for (const TiXmlElement *m = e->FirstChildElement(kDevice); m; m = m->NextSiblingElement(kDevice), ++d)
                    if (d >= devicePos_[p].size() || devicePos_[p][d] < 0)
                        out.push_back(port + ": устройство \"" + Text(*m, kDeviceName) + "\" (" + Text(*m, kDll) + ")");
            }
        size_t g = 0;
        if (const TiXmlElement *tags = file->FirstChildElement(kTags))
            for (const TiXmlElement *e = tags->FirstChildElement(kGroup); e; e = e->NextSiblingElement(kGroup), ++g) {
                size_t inFile = 0;
                for (const TiXmlElement *t = e->FirstChildElement(kTag); t; t = t->NextSiblingElement(kTag)) ++inFile;
                const std::string group = "\"" + Text(*e, kGroupName) + "\"";
                const size_t loaded = g < core_.Groups().size() ? core_.Groups()[g]->vOPC_Tags.size() : 0;
                if (g >= core_.Groups().size())
                    out.push_back("группа " + group + " (тегов: " + std::to_string(inFile) + ")");
                else if (loaded < inFile)
                    out.push_back("группа " + group + ": не прочитано тегов: " + std::to_string(inFile - loaded) +
                                  " из " + std::to_string(inFile));
            }
        for (const std::string &name : unlinked_) out.push_back("источник тега " + name);
        return out;
    }

private:
    // Each button as the file says, SYSTTIME first, its click run when it
    // becomes selected. The buttons exclude each other, so LOCALTIME wins
    // when both are set; a deselected button leaves the other one as it is,
    // which is never selected then.
    void TimeType(const TiXmlElement &prm) {
        if (RequiredInt(prm, kSystemTime) != 0)
            core_.SelectSystemTime();
        else if (core_.SystemTimeSelected())
            core_.DeselectTimeButtons();
        if (RequiredInt(prm, kLocalTime) != 0)
            core_.SelectLocalTime();
        else if (core_.LocalTimeSelected())
            core_.DeselectTimeButtons();
    }

    // False when the operator chose to stop at one of its devices. A port
    // that does not open is kept, closed, with its devices: polling opens
    // it once it can.
    bool Port(const TiXmlElement &e) {
        // Each number cut to its member's width.
        const auto num = static_cast<uint8_t>(RequiredInt(e, kNum));
        const auto speed = static_cast<uint32_t>(RequiredInt(e, kSpeed));
        const auto parity = static_cast<uint8_t>(RequiredInt(e, kParity));
        const auto stop = static_cast<uint8_t>(RequiredInt(e, kStop));
        const uint16_t wait = WaitTime(e);
        const auto protocol = static_cast<PortProtocol>(RequiredInt(e, kProtType));
        const uint16_t guard = PortSetting(e, kGuardSetting, num);
        const uint16_t demoteAfter = PortSetting(e, kDemoteAfterSetting, num);
        const uint16_t demotePeriod = PortSetting(e, kDemotePeriodSetting, num);

        auto port = std::make_unique<CCOM_Obj>();
        CCOM_master &m = *port->pMaster;
        m.COM_Num = num;
        m.Speed = speed;
        m.Parity = parity;
        m.StopBits = stop;
        m.WaitTime = wait;
        m.Protocol = protocol;
        m.GuardTime = guard;
        m.DemoteAfter = demoteAfter;
        m.DemotePeriod = demotePeriod;
        std::string failure;
        if (!m.Open(&failure)) closedPorts_.push_back(failure);
        core_.Ports().push_back(std::move(port));
        InsertPortSide({1, "COM" + std::to_string(num)});

        CCOM_Obj &added = *core_.Ports().back();
        devicePos_.emplace_back();
        for (const TiXmlElement *d = e.FirstChildElement(kDevice); d; d = d->NextSiblingElement(kDevice)) {
            int pos = -1;
            if (!Device(*d, added, pos)) return false;
            devicePos_.back().push_back(pos);
        }
        return true;
    }

    // pos: the device's position in its port, -1 when it was skipped. False
    // when the operator chose to stop.
    bool Device(const TiXmlElement &e, CCOM_Obj &port, int &pos) {
        auto dev = std::make_unique<CDivObj>();
        const std::string dll = Text(e, kDll);
        if (!core_.pDLLsParam || !core_.pDLLsParam->SelectByFile(dll)) {
            const bool goOn = Dialogs().askYesNo(MsgKind::Warning, kPluginMissing + dll + "\n" + kGoOn, kCaption);
            return goOn;
        }
        if (!core_.pDLLsParam->BindDevice(*dev)) return true;

        sCOM_Link_dll link{};
        link.ModAddr = RequiredInt(e, kAddr);
        link.COMNum = port.pMaster->COM_Num;
        link.pSend = port.pMaster->pSend;
        link.pReceipt = port.pMaster->pReceipt;
        if (!dev->Attach(link)) return true;  // refused; the operator has been told

        dev->Name = Text(e, kDeviceName);
        port.vCDivObj.push_back(std::move(dev));
        InsertPortSide({2, port.vCDivObj.back()->Name});
        pos = static_cast<int>(port.vCDivObj.size()) - 1;
        return true;
    }

    void Group(const TiXmlElement &e) {
        auto group = std::make_unique<COPC_Tags_Group>();
        group->Name = Text(e, kGroupName);
        core_.Groups().push_back(std::move(group));
        COPC_Tags_Group &added = *core_.Groups().back();
        core_.ConfigTreeModel().push_back({1, added.Name});
        for (const TiXmlElement *t = e.FirstChildElement(kTag); t; t = t->NextSiblingElement(kTag)) Tag(*t, added);
    }

    void Tag(const TiXmlElement &e, COPC_Tags_Group &group) {
        auto tag = std::make_unique<COPC_Tag_Obj>();
        tag->Name = Text(e, kTagName);
        tag->Linked = RequiredInt(e, kSourceIs) != 0;
        tag->PortIdx = RequiredInt(e, kTagPort);
        tag->DevIdx = RequiredInt(e, kTagDevice);
        tag->SigIdx = RequiredInt(e, kNumInDev);
        tag->SetGroupName(group.Name);
        if (tag->Linked) Source(*tag);
        group.vOPC_Tags.push_back(std::move(tag));
        core_.ConfigTreeModel().push_back({2, group.vOPC_Tags.back()->Name});
    }

    // A linked tag takes its signal's type. Its positions count the file's
    // devices: a device skipped on the way moves the later ones of its port
    // up, and the tag follows its device there; a tag whose device was
    // skipped is unlinked. Positions that name nothing make the file invalid.
    void Source(COPC_Tag_Obj &tag) {
        if (tag.PortIdx < 0 || static_cast<size_t>(tag.PortIdx) >= devicePos_.size()) throw InvalidContent{};
        const std::vector<int> &positions = devicePos_[static_cast<size_t>(tag.PortIdx)];
        if (tag.DevIdx < 0 || static_cast<size_t>(tag.DevIdx) >= positions.size()) throw InvalidContent{};
        const int pos = positions[static_cast<size_t>(tag.DevIdx)];
        if (pos < 0) {
            tag.Linked = false;
            tag.PortIdx = tag.DevIdx = tag.SigIdx = -1;
            unlinked_.push_back(tag.FullName);
            return;
        }
        const CDivObj &dev = *core_.Ports()[static_cast<size_t>(tag.PortIdx)]->vCDivObj[static_cast<size_t>(pos)];
        if (tag.SigIdx < 0 || tag.SigIdx >= dev.SigCount) throw InvalidContent{};
        if (pos != tag.DevIdx)
            Dialogs().log("конфигурация: тег " + tag.FullName + " привязан к своему устройству на позиции " +
                          std::to_string(pos) + " вместо " + std::to_string(tag.DevIdx) +
                          " (пропущенное устройство перед ним)");
        tag.DevIdx = pos;
        // The signal's type with a zero value.
        std::memcpy(&tag.Record.value, dev.pSigInfo[static_cast<size_t>(tag.SigIdx)].VarType,
                    sizeof dev.pSigInfo[0].VarType);
    }

    // Ports and devices are loaded before any group: the new node is the
    // last before "Переменные".
    void InsertPortSide(TreeNode node) {
        ConfigTree &t = core_.ConfigTreeModel();
        t.insert(t.begin() + RootIndex(t, 1), std::move(node));
    }

    CAppCore &core_;
    // Per loaded port, per ModElem of the file: the device's position in the
    // port, or -1 when it was skipped.
    std::vector<std::vector<int>> devicePos_;
    std::vector<std::string> unlinked_;
    std::vector<std::string> closedPorts_;  // why each port that did not open failed
};

// The file as the loader opened it, from the program's folder, which is
// current: an absolute path.
std::string Absolute(const std::string &file) {
    return !file.empty() && file[0] == '/' ? file : ExeDirCurrent() + "/" + file;
}

}  // namespace

bool LoadConfig(CAppCore &core, const std::string &file) {
    ExeDirCurrent();
    if (!ClearConfig(core)) return false;

    TiXmlDocument doc;
    XmlFileRead read;
    if (!ReadDocument(file, doc, read)) {
        // A file that is there but unreadable is not to be overwritten
        // unasked: it may be the only copy of a whole plant's configuration.
        struct stat st;
        const bool there = stat(file.c_str(), &st) == 0;
        core.SetPartial({Absolute(file), there ? std::vector<std::string>{"всё содержимое файла (он не прочитан)"}
                                               : std::vector<std::string>{}});
        Dialogs().message(MsgKind::Error, read.refusal.empty() ? std::string(kNoFile) : read.refusal, kCaption);
        return false;
    }
    core.FileEncoding = read.encoding;
    if (!read.warning.empty()) Dialogs().message(MsgKind::Warning, read.warning, kCaption);

    Loader loader(core);
    bool complete = false;
    try {
        complete = loader.Run(doc);
    } catch (const InvalidContent &e) {
        Dialogs().message(MsgKind::Error, kInvalid + e.detail, kCaption);
    }
    loader.ReportClosedPorts();
    loader.ReportUnlinked();
    core.SetPartial({Absolute(file), loader.Missing(doc)});
    if (complete) core.SetChanged(false);
    return complete;
}
