#pragma once
// What a player of wireframe recordings holds: the tree of the last full snapshot with every
// mutation since applied. Fed the events a recording carries, in order; a test compares the tree
// with the next full snapshot, which the mutations must have rebuilt exactly. Trees are compared
// without regard to member order.
//
//   WireframeReplay replay;
//   for (const auto& event : events) replay.apply(event["type"], event["data"]);
//
// An update of "disabled" to false leaves the member out, as a serialized node does.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vernalo::testing {

class WireframeReplay {
 public:
  using Json = nlohmann::json;

  // Whether `type` and `data` are a wireframe mutation (an incremental event of source 0).
  static bool isMutation(std::int64_t type, const Json& data) {
    return type == 3 && data.is_object() && data.value("source", -1) == 0;
  }

  // A full snapshot (type 2) starts the tree again; a mutation is applied to it; anything else is
  // left alone. A mutation naming a node the tree lacks fails the test.
  void apply(std::int64_t type, const Json& data) {
    if (type == 2) {
      tree_ = data["wireframes"][0];
      mutationsSinceFull_ = 0;
    }
    if (!isMutation(type, data)) return;
    ++mutationsSinceFull_;
    for (const auto& remove : data["removes"]) ASSERT_TRUE(detach(tree_, remove["id"])) << remove;
    for (const auto& add : data["adds"]) {
      Json* parent = find(tree_, add["parentId"]);
      ASSERT_NE(parent, nullptr) << add["parentId"];
      Json& children = (*parent)["childWireframes"];
      if (children.is_null()) children = Json::array();
      std::size_t at = 0;
      if (!add["previousId"].is_null()) {
        while (at < children.size() && children[at]["id"] != add["previousId"]) ++at;
        ASSERT_LT(at, children.size()) << "previousId " << add["previousId"];
        ++at;
      }
      children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), add["wireframe"]);
    }
    for (const auto& update : data["updates"]) {
      Json* node = find(tree_, update["id"]);
      ASSERT_NE(node, nullptr) << update;
      for (const auto& [key, value] : update.items()) {
        if (key == "disabled" && value == false) {
          node->erase(key);
        } else {
          (*node)[key] = value;
        }
      }
    }
  }

  const Json& tree() const { return tree_; }
  bool started() const { return !tree_.is_null(); }
  // Mutations applied since the last full snapshot.
  std::size_t mutationsSinceFull() const { return mutationsSinceFull_; }

 private:
  static Json* find(Json& node, const Json& id) {
    if (node["id"] == id) return &node;
    if (!node.contains("childWireframes")) return nullptr;
    for (auto& child : node["childWireframes"]) {
      if (Json* found = find(child, id)) return found;
    }
    return nullptr;
  }
  static bool detach(Json& node, const Json& id) {
    if (!node.contains("childWireframes")) return false;
    auto& children = node["childWireframes"];
    for (auto it = children.begin(); it != children.end(); ++it) {
      if ((*it)["id"] == id) {
        children.erase(it);
        if (children.empty()) node.erase("childWireframes");
        return true;
      }
      if (detach(*it, id)) return true;
    }
    return false;
  }

  Json tree_;
  std::size_t mutationsSinceFull_ = 0;
};

}  // namespace vernalo::testing
