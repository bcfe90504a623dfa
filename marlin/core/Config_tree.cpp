/*
 * Maps between absolute positions in the flat tree list and NodeRef references by counting levels.
 * Level-0 nodes are the roots; level-1 nodes are ports under the first root and groups under the
 * second; deeper nodes are devices or tags. NodeAt and PositionOf work in opposite directions,
 * both built on RootIndex, ChildIndex and LevelRun. All of them rely on children following their
 * parent directly in the list.
 */
#include "Config_tree.h"

int LevelRun(const ConfigTree &tree, int start, int end, int level) {
    int n = 0;
    if (start < 0) return 0;
    for (int i = start; i < end && i < static_cast<int>(tree.size()); ++i) {
        if (tree[static_cast<size_t>(i)].level != level) break;
        ++n;
    }
    return n;
}

int RootIndex(const ConfigTree &tree, int n) {
    if (n < 0) return 0;
    int seen = 0;
    for (size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].level != 0) continue;
        if (seen++ == n) return static_cast<int>(i);
    }
    return 0;
}

// Only a level-0 parent is accepted, and the scan stops at the next root. A found child always
// lies after parent, so 0 can stand for none.
int ChildIndex(const ConfigTree &tree, int parent, int n) {
    if (parent < 0 || n < 0 || parent >= static_cast<int>(tree.size()) || tree[static_cast<size_t>(parent)].level != 0)
        return 0;
    int seen = 0;
    for (size_t i = static_cast<size_t>(parent) + 1; i < tree.size() && tree[i].level != 0; ++i) {
        if (tree[i].level != 1) continue;
        if (seen++ == n) return static_cast<int>(i);
    }
    return 0;
}

NodeRef NodeAt(const ConfigTree &tree, int pos) {
    NodeRef ref;
    if (pos < 0 || pos >= static_cast<int>(tree.size())) return ref;
    const auto at = [&](int i) { return tree[static_cast<size_t>(i)].level; };
    const bool portSide = pos < RootIndex(tree, 1);
    switch (at(pos)) {
    case 0: ref.kind = pos == 0 ? NodeKind::PortsRoot : NodeKind::TagsRoot; return ref;
    case 1: {
        ref.kind = portSide ? NodeKind::Port : NodeKind::Group;
        int n = 0;
        // a counts the level-1 siblings back to the root: in levels [0,1,2,2,1], position 4 passes
        // one level-1 node, so a is 1.
        for (int i = pos - 1; i >= 0 && at(i) != 0; --i)
            if (at(i) == 1) ++n;
        ref.a = n;
        return ref;
    }
    default: {
        ref.kind = portSide ? NodeKind::Device : NodeKind::Tag;
        int i = pos - 1;
        int n = 0;
        // b counts the deeper nodes just before pos, and the node where the walk stops is the
        // parent: position 3 of [0,1,2,2] gives b 1, and its parent at position 1 gives a 0.
        for (; i >= 0 && at(i) > 1; --i) ++n;
        ref.b = n;
        if (i >= 0 && at(i) == 1) ref.a = NodeAt(tree, i).a;
        return ref;
    }
    }
}

int PositionOf(const ConfigTree &tree, const NodeRef &ref) {
    const int root = RootIndex(
        tree, ref.kind == NodeKind::PortsRoot || ref.kind == NodeKind::Port || ref.kind == NodeKind::Device ? 0 : 1);
    if (ref.kind == NodeKind::PortsRoot || ref.kind == NodeKind::TagsRoot) return root;
    if (ref.a < 0) return -1;
    const int parent = ChildIndex(tree, root, ref.a);
    // ChildIndex's 0 for none never lies after the root, so this also catches a missing port or
    // group.
    if (parent <= root) return -1;
    if (ref.kind == NodeKind::Port || ref.kind == NodeKind::Group) return parent;
    // The device or tag must fall inside the run of level-2 nodes directly after its parent: with
    // two of them, only b 0 and 1 are found.
    if (ref.b < 0 || ref.b >= LevelRun(tree, parent + 1, static_cast<int>(tree.size()), 2)) return -1;
    return parent + 1 + ref.b;
}
