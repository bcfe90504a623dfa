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
