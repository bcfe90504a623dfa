// Saving: the configuration in memory becomes the file's document, printed
// in TinyXML's layout and written in place of the old file as a whole, the
// old file kept beside it as <name>.bak.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <set>
#include <vector>

#include "Zem_conver.h"
#include "cfg_file.h"
#include "cfg_format.h"
#include "dialogs.h"
#include "file_replace.h"
#include "xml_encoding.h"

namespace {

using namespace cfgfmt;

// Texts for the file in its encoding. Those that have no form in it are
// collected, once each, for the operator.
class FileTexts {
public:
    explicit FileTexts(CfgFileEncoding encoding) : encoding_(encoding) {}
    std::string operator()(const std::string &utf8) {
        std::string out;
        if (TextForFile(encoding_, utf8, out)) return out;
        if (seen_.insert(utf8).second) bad_.push_back(utf8);
        return {};
    }
    const std::vector<std::string> &bad() const { return bad_; }

private:
    CfgFileEncoding encoding_;
    std::set<std::string> seen_;
    std::vector<std::string> bad_;
};

int Pos(size_t i) { return static_cast<int>(i); }

// The nodes of one side of the tree, from first before end, are each a
// level-1 node followed by its run of level-2 nodes, one level-1 node per
// object and one level-2 node per child object.
template <class List, class Children>
bool SideCorresponds(const ConfigTree &t, int first, int end, const List &list, Children children) {
    size_t n = 0;
    for (int i = first; i < end; ++n) {
        if (t[static_cast<size_t>(i)].level != 1 || n >= list.size()) return false;
        const int run = LevelRun(t, i + 1, end, 2);
        if (static_cast<size_t>(run) != children(*list[n]).size()) return false;
        i += 1 + run;
    }
    return n == list.size();
}

// Names are taken from the tree and everything else from the objects, by
// position: the two must correspond, or the file would pair a name with
// another object's settings.
bool Corresponds(const CAppCore &core) {
    const ConfigTree &t = core.ConfigTreeModel();
    int roots = 0;
    for (const TreeNode &n : t) roots += n.level == 0;
    if (roots != 2 || t.empty() || t[0].level != 0) return false;
    const int r = RootIndex(t, 1);
    return SideCorresponds(
               t, 1, r, core.Ports(), [](const CCOM_Obj &p) -> const auto & { return p.vCDivObj; }) &&
           SideCorresponds(
               t, r + 1, Pos(t.size()), core.Groups(),
               [](const COPC_Tags_Group &g) -> const auto & { return g.vOPC_Tags; });
}

TiXmlElement *PortsElement(const CAppCore &core, FileTexts &texts) {
    const ConfigTree &t = core.ConfigTreeModel();
    const int r = RootIndex(t, 1);
    auto *ports = new TiXmlElement(kPorts);
    size_t p = 0;
    for (int i = 1; i < r; ++i) {
        if (t[static_cast<size_t>(i)].level != 1) continue;
        const CCOM_Obj &port = *core.Ports()[p++];
        const CCOM_master &m = *port.pMaster;
        auto *pe = new TiXmlElement(kPort);
        // 8-bit members as their unsigned values, but the protocol signed;
        // the baud rate as a signed 32-bit number.
        pe->SetAttribute(kNum, m.COM_Num);
        pe->SetAttribute(kSpeed, static_cast<int32_t>(m.Speed));
        pe->SetAttribute(kParity, m.Parity);
        pe->SetAttribute(kStop, m.StopBits);
        pe->SetAttribute(kWaitTime, m.WaitTime);
        pe->SetAttribute(kProtType, static_cast<int8_t>(m.Protocol));
        // Written only when not default, so that a configuration that keeps
        // them saves to the same bytes as before they existed.
        if (m.GuardTime != CCOM_master::kDefaultGuardTime) pe->SetAttribute(kGuardTime, m.GuardTime);
        if (m.DemoteAfter != DeviceHealth::kDefaultDemoteAfter) pe->SetAttribute(kDemoteAfter, m.DemoteAfter);
        if (m.DemotePeriod != DeviceHealth::kDefaultDemotePeriodS) pe->SetAttribute(kDemotePeriod, m.DemotePeriod);
        const int run = LevelRun(t, i + 1, r, 2);
        for (int d = 0; d < run; ++d) {
            const CDivObj &dev = *port.vCDivObj[static_cast<size_t>(d)];
            auto *me = new TiXmlElement(kDevice);
            me->SetAttribute(kDll, texts(dev.Binding.DllName).c_str());
            me->SetAttribute(kDeviceName, texts(t[static_cast<size_t>(i + 1 + d)].text).c_str());
            me->SetAttribute(kAddr, dev.Link.ModAddr);
            pe->LinkEndChild(me);
        }
        ports->LinkEndChild(pe);
    }
    return ports;
}

TiXmlElement *TagsElement(const CAppCore &core, FileTexts &texts) {
    const ConfigTree &t = core.ConfigTreeModel();
    const int r = RootIndex(t, 1);
    auto *tags = new TiXmlElement(kTags);
    size_t g = 0;
    for (int i = r + 1; i < Pos(t.size()); ++i) {
        if (t[static_cast<size_t>(i)].level != 1) continue;
        const COPC_Tags_Group &group = *core.Groups()[g++];
        auto *ge = new TiXmlElement(kGroup);
        ge->SetAttribute(kGroupName, texts(t[static_cast<size_t>(i)].text).c_str());
        const int run = LevelRun(t, i + 1, Pos(t.size()), 2);
        for (int k = 0; k < run; ++k) {
            const COPC_Tag_Obj &tag = *group.vOPC_Tags[static_cast<size_t>(k)];
            auto *te = new TiXmlElement(kTag);
            // All five attributes, also for a tag without a source.
            te->SetAttribute(kTagName, texts(t[static_cast<size_t>(i + 1 + k)].text).c_str());
            te->SetAttribute(kSourceIs, tag.Linked ? 1 : 0);
            te->SetAttribute(kTagPort, tag.PortIdx);
            te->SetAttribute(kTagDevice, tag.DevIdx);
            te->SetAttribute(kNumInDev, tag.SigIdx);
            ge->LinkEndChild(te);
        }
        tags->LinkEndChild(ge);
    }
    return tags;
}

// TinyXML's own printed form of the document; false when no memory was left.
bool Printed(const TiXmlDocument &doc, std::string &bytes) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    if (!f) return false;
    const bool ok = doc.SaveFile(f);
    const bool closed = fclose(f) == 0;
    if (ok && closed) bytes.assign(buf, size);
    free(buf);
    return ok && closed;
}

std::string WriteFailureText(int err) {
    switch (err) {
    case EACCES:
    case EPERM: return "Нет прав на запись.";
    case EROFS: return "Носитель доступен только для чтения.";
    case ENOSPC:
    case EDQUOT: return "Недостаточно места на диске.";
    case EFBIG: return "Файл превышает допустимый размер.";
    case ENOENT:
    case ENOTDIR: return "Папка не найдена.";
    case EISDIR: return "Под этим именем находится папка.";
    case ENAMETOOLONG: return "Слишком длинное имя файла.";
    case EINVAL: return "Недопустимое имя файла.";
    default: return std::string("Ошибка записи: ") + strerror(err) + ".";
    }
}

void Tell(const std::string &text) { Dialogs().message(MsgKind::Error, text, kCaption); }

// Both names lead to one file that is there.
bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A configuration that lacks parts of the file it was loaded from goes over
// that file only when the operator says so, having been told what the file
// would lose; the safe answer, and the unattended one, is No.
bool MayReplace(const CAppCore &core, const std::string &file) {
    const CAppCore::PartialLoad &partial = core.Partial();
    if (partial.missing.empty() || !SameFile(file, partial.file)) return true;
    // A long list is cut: the operator needs its kind, not every tag.
    constexpr size_t kShown = 15;
    std::string text = "Конфигурация прочитана из файла\n" + partial.file +
                       "\nне полностью. Если сохранить её в этот файл, из него пропадёт:\n";
    for (size_t i = 0; i < partial.missing.size() && i < kShown; ++i) text += partial.missing[i] + "\n";
    if (partial.missing.size() > kShown) text += "... и ещё " + std::to_string(partial.missing.size() - kShown) + "\n";
    text += "Прежний файл будет сохранён как " + BackupPath(file) + ".\nСохранить?";
    return Dialogs().ask(MsgKind::Warning, text, kCaption, Choice::YesNo, Answer::No) == Answer::Yes;
}

}  // namespace

bool SaveConfig(CAppCore &core, const std::string &file) {
    if (!Corresponds(core)) {
        Tell("Конфигурация не сохранена: дерево конфигурации не соответствует\nпортам, устройствам, группам и тегам.");
        return false;
    }

    FileTexts texts(core.FileEncoding);
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration(kVersion, DeclaredEncoding(core.FileEncoding), kStandalone));
    auto *prm = new TiXmlElement(kPrm);
    prm->SetAttribute(kSystemTime, core.SystemTimeSelected() ? 1 : 0);
    prm->SetAttribute(kLocalTime, core.LocalTimeSelected() ? 1 : 0);
    auto *root = new TiXmlElement(kFile);
    root->SetAttribute(kFileName, kFileNameValue);
    root->LinkEndChild(prm);
    root->LinkEndChild(PortsElement(core, texts));
    root->LinkEndChild(TagsElement(core, texts));
    doc.LinkEndChild(root);

    // Nothing is written with a name that would come out corrupted.
    if (!texts.bad().empty()) {
        std::string text = "Конфигурация не сохранена.\n" + NoFormText(core.FileEncoding);
        for (const std::string &name : texts.bad()) text += name + "\n";
        text += "Переименуйте их и сохраните конфигурацию снова.";
        Tell(text);
        return false;
    }

    if (!MayReplace(core, file)) return false;

    std::string bytes;
    bool backupFailed = false;
    const int err = Printed(doc, bytes)
                        ? ReplaceFileKeepingBackup(file, FilePreamble(core.FileEncoding) + bytes, &backupFailed)
                        : ENOMEM;
    if (err != 0) {
        Tell("Конфигурация не сохранена в файл\n" + file + "\n" +
             (backupFailed ? "Прежний файл не удалось сохранить как " + BackupPath(file) + ": " : std::string()) +
             WriteFailureText(err));
        return false;
    }
    // The file now holds what is in memory: nothing of it is missing any more.
    if (SameFile(file, core.Partial().file)) core.SetPartial({});
    core.SetChanged(false);
    return true;
}

bool SaveDefaultConfig(CAppCore &core) { return SaveConfig(core, ExeDirCurrent() + "/" + kDefaultConfigFile); }
