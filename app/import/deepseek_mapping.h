#pragma once

#include "import/json_tree.h"

#include <QByteArray>

#include <memory>

// DeepSeek keeps some conversations as a "mapping": an object from node key to node, each node
// with "parent", "children" and "message". This puts the messages in conversation order:
// depth first and in pre-order from the node "root" (else from every node without a parent,
// in the mapping's order), children in their listed order, each node once, so a cycle ends at
// the node it returns to; then the nodes the walk never reached, oldest first by their
// message's "inserted_at" (else "created_at"). A message without "id" takes its node's "id",
// else the node key.
//
// The walk keeps its own stack: a conversation is a chain as long as its message count, and
// the call stack must not grow with it.
std::shared_ptr<const JsonTree> linearizeDeepSeekMapping(const JsonTree::Value& mapping);

// The same as the text of a JSON array, for building a conversation object around it; the
// number of messages goes to `count` when given.
QByteArray linearizeDeepSeekMappingJson(const JsonTree::Value& mapping, int* count = nullptr);
