// Finding the objects behind positions: a device of a port, a tag of a group,
// a tag's source signal. Positions that name nothing give null, never a read
// out of range (a deletion in front of a source shifts or removes it).
#pragma once

#include "App_core.h"

const CCOM_Obj *PortAt(const CAppCore &core, int port);               // [ui]
const CDivObj *DeviceAt(const CAppCore &core, int port, int dev);     // [ui]
const COPC_Tags_Group *GroupAt(const CAppCore &core, int group);      // [ui]
const COPC_Tag_Obj *TagAt(const CAppCore &core, int group, int tag);  // [ui]

// The signal a linked tag is bound to.
struct TagSource {
    const CCOM_Obj *port = nullptr;
    const CDivObj *dev = nullptr;
    int devIdx = -1;
    int sig = -1;
    const sTagInfo_dll &info() const { return dev->pSigInfo[static_cast<size_t>(sig)]; }
};
// False when the tag's PortIdx, DevIdx or SigIdx names no signal.
bool ResolveSource(const CAppCore &core, const COPC_Tag_Obj &tag, TagSource &out);  // [ui]
