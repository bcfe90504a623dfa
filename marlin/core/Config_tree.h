// The configuration tree as a plain list: its nodes in display order, each
// with its level (0 roots, 1 ports and groups, 2 devices and tags) and text.
// The window's tree control, its detail panel, the configuration editor and
// the configuration file code all use it.
#pragma once

#include <string>
#include <vector>

struct TreeNode {
    int level;
    std::string text;
};

using ConfigTree = std::vector<TreeNode>;

// Nodes from absolute position start, before end, of the given level, counted
// until the first node of another level.
int LevelRun(const ConfigTree &tree, int start, int end, int level);  // [ui]
// Absolute position of the n-th top-level node (from 0); 0 when there is none.
int RootIndex(const ConfigTree &tree, int n);  // [ui]
// Absolute position of the n-th level-1 child of the top-level node at absolute
// position parent; 0 when there is none.
int ChildIndex(const ConfigTree &tree, int parent, int n);  // [ui]

// What a node stands for: its kind and its object's positions (a: port or
// group, b: device or tag; -1 where the kind has none).
enum class NodeKind { PortsRoot, Port, Device, TagsRoot, Group, Tag };

struct NodeRef {
    NodeKind kind = NodeKind::PortsRoot;
    int a = -1;
    int b = -1;
    bool operator==(const NodeRef &) const = default;
};

// The node at absolute position pos. Parents are found by walking back to the
// nearest node of the parent's level, however many siblings stand between.
// A position outside the tree gives the default reference.
NodeRef NodeAt(const ConfigTree &tree, int pos);  // [ui]
// The absolute position of the node a reference names; -1 when there is none.
int PositionOf(const ConfigTree &tree, const NodeRef &ref);  // [ui]
