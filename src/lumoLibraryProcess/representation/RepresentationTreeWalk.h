#pragma once

// Walks over a representation and its descendants without recursion: a tree of any depth stays off the
// call stack, and a representation met twice (a cycle, or one object under two parents) is visited once.
// Main queue, where the children live.

#include "representation/RepresentationOmtq.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

// The deepest tree of children that the operations which read a whole tree accept: the service's
// records nest children in objects and arrays, and read no deeper than twice this.
inline constexpr std::size_t kMaxRepresentationTreeDepth = 256;

// Code 2, "Representation tree is deeper than 256 levels or holds a cycle".
ErrorPtr representationTreeTooDeep();

// Calls `visit(node, depth)` for `root` (depth 0) and every descendant, parents before their children,
// children in key order. With `bounded`, a tree deeper than kMaxRepresentationTreeDepth or holding a
// cycle throws representationTreeTooDeep() before anything deeper is visited; without, each node is
// visited once, whatever the depth.
template <class Node, class Visit>
void walkRepresentationTree(Node& root, bool bounded, Visit visit) {
    std::unordered_set<const RepresentationOmtq*> seen;
    std::vector<std::pair<Node*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!seen.insert(node).second || (bounded && depth > kMaxRepresentationTreeDepth)) {
            if (bounded) {
                throw representationTreeTooDeep();
            }
            continue;
        }
        visit(*node, depth);
        const std::size_t first = pending.size();
        for (const auto& [id, child] : node->childrenById) {
            pending.emplace_back(child.get(), depth + 1);
        }
        // Last pushed is taken first: reversed, the children come out in key order.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
}

} // namespace _orvexLumoLib
