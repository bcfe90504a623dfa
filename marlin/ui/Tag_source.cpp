/*
 * Turns integer positions into pointers into the core's port, device, group and tag lists. Each
 * index is checked against its container first, so a stale or negative position yields null.
 * ResolveSource builds on DeviceAt and PortAt to check a tag's stored signal position.
 */
#include "Tag_source.h"

namespace {

// A negative i fails before the cast, so it never wraps to a huge size_t.
template <class V> bool InRange(const V &v, int i) { return i >= 0 && static_cast<size_t>(i) < v.size(); }

}  // namespace

const CCOM_Obj *PortAt(const CAppCore &core, int port) {
    return InRange(core.Ports(), port) ? core.Ports()[static_cast<size_t>(port)].get() : nullptr;
}

const CDivObj *DeviceAt(const CAppCore &core, int port, int dev) {
    const CCOM_Obj *p = PortAt(core, port);
    return p && InRange(p->vCDivObj, dev) ? p->vCDivObj[static_cast<size_t>(dev)].get() : nullptr;
}

const COPC_Tags_Group *GroupAt(const CAppCore &core, int group) {
    return InRange(core.Groups(), group) ? core.Groups()[static_cast<size_t>(group)].get() : nullptr;
}

const COPC_Tag_Obj *TagAt(const CAppCore &core, int group, int tag) {
    const COPC_Tags_Group *g = GroupAt(core, group);
    return g && InRange(g->vOPC_Tags, tag) ? g->vOPC_Tags[static_cast<size_t>(tag)].get() : nullptr;
}

bool ResolveSource(const CAppCore &core, const COPC_Tag_Obj &tag, TagSource &out) {
    // out is reset first, so a false return leaves it with null pointers and -1 indices.
    out = {};
    const CDivObj *dev = DeviceAt(core, tag.PortIdx, tag.DevIdx);
    // The signal index must be below both SigCount and pSigInfo's size, so TagSource::info() can
    // index pSigInfo without a further check.
    if (!dev || tag.SigIdx < 0 || tag.SigIdx >= dev->SigCount || !InRange(dev->pSigInfo, tag.SigIdx)) return false;
    out.port = PortAt(core, tag.PortIdx);
    out.dev = dev;
    out.devIdx = tag.DevIdx;
    out.sig = tag.SigIdx;
    return true;
}
