// Tags: defaults, linking, item names.
#include <gtest/gtest.h>

#include <cstring>

#include "Opc_tag_obj.h"

namespace {

// A fresh tag carries the placeholder group and tag names, joined with a dot in FullName, and no
// source: every index is -1 and Record compares byte for byte equal to a zero-initialized
// TagRecord.
TEST(TagObject, DefaultsUntilNamedOrLinked) {
    COPC_Tag_Obj t;
    EXPECT_EQ(t.Name, "Имя неопределено");
    EXPECT_EQ(t.GroupName, "Группа неопределена");
    EXPECT_EQ(t.FullName, "Группа неопределена.Имя неопределено");
    EXPECT_FALSE(t.Linked);
    EXPECT_EQ(t.PortIdx, -1);
    EXPECT_EQ(t.DevIdx, -1);
    EXPECT_EQ(t.SigIdx, -1);
    const TagRecord zero{};
    EXPECT_EQ(std::memcmp(&t.Record, &zero, sizeof zero), 0);

    // Setting the group rebuilds FullName from the new group and the old name, but it does not
    // link the tag.
    t.SetGroupName("Котельная");
    EXPECT_EQ(t.FullName, "Котельная.Имя неопределено");
    EXPECT_FALSE(t.Linked);
}

TEST(TagObject, LinkingTakesTheSignalsTypeAreaAndName) {
    sTagInfo_dll info{};
    info.Access = DRV_ACCESS_READ_WRITE;
    std::strcpy(info.TagName, "1_DO17");
    VARTYPE vt = VT_BOOL;
    // VarType is a byte array, so the VARTYPE goes in as its two raw bytes.
    std::memcpy(info.VarType, &vt, 2);

    COPC_Tag_Obj t;
    t.SetGroupName("Насосы");
    t.Record.value.dblVal = 3.5;  // the rest of the type area is taken over as it is: zeros
    t.Link(2, 1, 16, info);
    EXPECT_TRUE(t.Linked);
    EXPECT_EQ(t.PortIdx, 2);
    EXPECT_EQ(t.DevIdx, 1);
    EXPECT_EQ(t.SigIdx, 16);
    EXPECT_EQ(t.Record.value.vt, VT_BOOL);
    EXPECT_EQ(t.Record.value.ullVal, 0u);
    EXPECT_EQ(t.Name, "1_DO17");
    EXPECT_EQ(t.FullName, "Насосы.1_DO17");
}

}  // namespace
