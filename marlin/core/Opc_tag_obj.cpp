/*
 * Holds a tag's names and its binding to a device signal, and recomputes FullName as "group.name"
 * after every name change.
 */
#include "Opc_tag_obj.h"

#include <cstring>

COPC_Tag_Obj::COPC_Tag_Obj() : Name("Имя неопределено"), GroupName("Группа неопределена") { UpdateFullName(); }

void COPC_Tag_Obj::SetName(const std::string &name) {
    Name = name;
    UpdateFullName();
}

void COPC_Tag_Obj::SetGroupName(const std::string &name) {
    GroupName = name;
    UpdateFullName();
}

void COPC_Tag_Obj::Link(int32_t portIdx, int32_t devIdx, int32_t sigIdx, const sTagInfo_dll &info) {
    PortIdx = portIdx;
    DevIdx = devIdx;
    SigIdx = sigIdx;
    static_assert(sizeof info.VarType == sizeof Record.value);
    // The signal's type bytes are copied whole into the record's value; the assert keeps the two
    // the same size.
    std::memcpy(&Record.value, info.VarType, sizeof info.VarType);
    // strnlen stops at the buffer's size, so a name that fills TagName without a terminator is
    // still read within bounds.
    Name.assign(info.TagName, strnlen(info.TagName, sizeof info.TagName));
    Linked = true;
    UpdateFullName();
}

void COPC_Tag_Obj::UpdateFullName() { FullName = GroupName + "." + Name; }
