// CDLLsParam: the registry of driver plug-ins found in the Plugs folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Cdev_obj.h"

struct s_DLLsParam {
    std::string DevName;  // the model name the plug-in reports
    std::string VerText;  // its interface version, in decimal
    DriverBinding Binding;
};

class CDLLsParam {
public:
    // Scans the Plugs folder beside the program.
    CDLLsParam();  // [ui]
    // Scans the given folder instead.
    explicit CDLLsParam(const std::string &plugsDir);  // [ui]

    // Selects the first entry whose file name is name, exactly (case matters).
    // A name ending in ".dll", as files written on the original platform
    // carry, also selects the entry of the same name ending in ".so".
    bool SelectByFile(const std::string &name);  // [ui]

    // Copies the binding of the selected entry into the device and names it.
    bool BindDevice(CDivObj &device) const;  // [ui]

    std::vector<std::string> FileList;  // file names found, in scan order
    std::vector<s_DLLsParam> vDLLs;     // accepted plug-ins, in FileList order
    int32_t Selected = 0;

private:
    void Scan(const std::string &plugsDir);
};

// The folder the program's plug-ins live in.
std::string PlugsDir();  // [any]
