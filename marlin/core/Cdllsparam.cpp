/*
 * Finds the driver plug-ins in a folder and turns each one into a model entry the operator can
 * pick. A scan loads every *.so file in name order and resolves its required exports, skipping any
 * library that lacks one. It reads the model name and version from each remaining library.
 * SelectByFile picks an entry by file name and BindDevice copies that entry's binding and name
 * into a device, so SelectByFile must succeed before BindDevice does anything.
 */
#include "Cdllsparam.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "dialogs.h"
#include "dynlib.h"
#include "exedir.h"

namespace {

constexpr const char *kPluginSuffix = ".so";
// A saved name ending in .dll is matched to the .so file of the same stem by SelectByFile.
constexpr const char *kForeignSuffix = ".dll";

bool endsWith(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Files named *.so in the folder, sorted by name so that the operator sees the
// models in the same order on every start.
std::vector<std::string> listPlugins(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // A file named just ".so" has no stem and is skipped.
        if (name.size() <= std::strlen(kPluginSuffix) || !endsWith(name, kPluginSuffix)) continue;
        struct stat st {};
        // Entries that cannot be examined or are folders are dropped, even when their name ends in
        // .so.
        if (stat((dir + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

template <typename Fn> bool resolve(void *module, const char *name, Fn &slot) {
    // The slot gets nullptr when the export is absent, and the caller uses the return value to
    // stop at the first missing export.
    slot = reinterpret_cast<Fn>(ModuleSymbol(module, name));
    return slot != nullptr;
}

}  // namespace

std::string PlugsDir() { return ExeDir() + "/Plugs"; }

CDLLsParam::CDLLsParam() : CDLLsParam(PlugsDir()) {}

CDLLsParam::CDLLsParam(const std::string &plugsDir) { Scan(plugsDir); }

void CDLLsParam::Scan(const std::string &plugsDir) {
    vDLLs.clear();
    // FileList keeps every candidate file name, including libraries that fail to load or lack
    // exports. vDLLs holds only the usable ones, so the two lists can differ in length.
    FileList = listPlugins(plugsDir);
    for (const std::string &name : FileList) {
        std::string error;
        void *module = LoadModule(plugsDir + "/" + name, &error);
        if (!module) {
            // A load failure is reported, and that file gets no entry.
            Dialogs().message(MsgKind::Error, "Отсутствует файл " + name, "Marlin");
            continue;
        }
        DriverBinding b;
        b.DllName = name;
        b.hModule = module;
        // A library without every export is no driver: skipped silently, left loaded.
        if (!resolve(module, "fnNewDevice", b.fnNewDevice) || !resolve(module, "fnDeleteDevice", b.fnDeleteDevice) ||
            !resolve(module, "fnGetInfo", b.fnGetInfo) || !resolve(module, "fnGetTagCount", b.fnGetTagCount) ||
            !resolve(module, "fnGetTagInfo", b.fnGetTagInfo) || !resolve(module, "fnUpdateData", b.fnUpdateData) ||
            !resolve(module, "fnReadData", b.fnReadData) ||
            !resolve(module, "fnShowConfigWindow", b.fnShowConfigWindow) ||
            !resolve(module, "fnGetConfig", b.fnGetConfig) || !resolve(module, "fnSetConfig", b.fnSetConfig))
            continue;
        const sDevInfo_dll *info = b.fnGetInfo();
        s_DLLsParam entry;
        if (info) {
            entry.DevName.assign(info->DevName, strnlen(info->DevName, sizeof info->DevName));
            entry.VerText = std::to_string(info->Version);
        } else {
            // A driver that gives no info gets an empty model name and version text "0".
            entry.VerText = "0";
        }
        entry.Binding = std::move(b);
        vDLLs.push_back(std::move(entry));
    }
}

// An exact file name wins. Only when it is missing is "Meter.dll" tried as "Meter.so".
bool CDLLsParam::SelectByFile(const std::string &name) {
    auto find = [this](const std::string &n) {
        for (size_t i = 0; i < vDLLs.size(); ++i)
            if (vDLLs[i].Binding.DllName == n) return static_cast<int32_t>(i);
        return int32_t{-1};
    };
    int32_t i = find(name);
    if (i < 0 && endsWith(name, kForeignSuffix))
        i = find(name.substr(0, name.size() - std::strlen(kForeignSuffix)) + kPluginSuffix);
    // Selected is left as it was when neither name matches.
    if (i < 0) return false;
    Selected = i;
    return true;
}

bool CDLLsParam::BindDevice(CDivObj &device) const {
    // Nothing is copied while no valid entry is selected, which includes an empty list.
    if (Selected < 0 || static_cast<size_t>(Selected) >= vDLLs.size()) return false;
    const s_DLLsParam &e = vDLLs[static_cast<size_t>(Selected)];
    device.Binding = e.Binding;
    // The device's driver name and its display name both start out as the model name from the
    // driver's info.
    device.DrvName = e.DevName;
    device.Name = e.DevName;
    return true;
}
