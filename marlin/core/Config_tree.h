// The configuration tree as a plain list: its nodes in display order, each
// with its level (0 roots, 1 ports and groups, 2 devices and tags) and text.
// The window's tree control and the configuration code both use it.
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
