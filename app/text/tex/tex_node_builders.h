/*
 * Each builder fills in only the fields its kind of node uses and leaves the rest at TexNode's
 * defaults.
 */
#pragma once

#include "text/tex/tex_node.h"

// Small makers of parsed nodes, shared by the parser's files.
namespace tex_node_builders {

inline TexNode symbolNode(const QString& text, TexAtom atom, TexVariant variant)
{
    TexNode n;
    n.kind = TexNode::Kind::symbol;
    n.text = text;
    n.atom = atom;
    n.variant = variant;
    return n;
}

// Takes the list by value, so a caller that moves its list in avoids copying the subtree.
inline TexNode groupNode(TexList list, TexAtom atom = TexAtom::ord)
{
    TexNode n;
    n.kind = TexNode::Kind::group;
    n.atom = atom;
    n.lists.push_back(std::move(list));
    return n;
}

inline TexNode spaceNode(double mu)
{
    TexNode n;
    n.kind = TexNode::Kind::space;
    n.amount = mu;
    return n;
}

// 0 is display, 1 text, 2 script and 3 scriptscript.
inline TexNode styleNode(int style)
{
    TexNode n;
    n.kind = TexNode::Kind::styleChange;
    n.amount = style;
    return n;
}

} // namespace tex_node_builders
