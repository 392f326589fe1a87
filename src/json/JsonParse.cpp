// Parsing in time linear in the input. nlohmann's own builder inserts each member of an ordered
// object after a linear search of the members before it (quadratic in the member count) and copies
// whole nested values each time an ordered object grows (its elements hold a const key, so the
// vector cannot move them). This builder fills each open container apart from the tree, finds
// repeated keys through a hash index once an object is large, grows an object by copying keys and
// moving values, and moves every finished value into its parent exactly once.

#include <algorithm>
#include <functional>

#include "json/Json.hpp"

namespace vernalo::json {
namespace {

using Members = Json::object_t;

// The member at `position` (the ordered object's operator[] takes keys only).
Members::value_type& memberAt(Members& members, std::size_t position) {
  return *(members.data() + position);
}

// Appends (key, null). Grows by doubling, copying the keys (short ones sit inside the string) and
// moving the values, where a growth of the vector itself would copy every value whole.
void appendMember(Members& members, std::string&& key) {
  if (members.size() == members.capacity()) {
    Members grown;
    grown.reserve(std::max<std::size_t>(8, members.capacity() * 2));
    for (auto& [k, v] : members) grown.emplace_back(k, std::move(v));
    members.swap(grown);
  }
  members.emplace_back(std::move(key), Json());
}

// The positions of an object's keys among its members. Below kLinearLimit members a plain search
// is cheaper than hashing; from there on an open-addressing table, at most half full, answers. Each
// slot keeps the key's 32-bit hash beside its position, so a probe reads a member's key only when
// the hashes agree and growing the table reads no key at all.
class KeyIndex {
 public:
  // The position of `key` among `members`, appending (key, null) when it is new.
  std::size_t findOrAppend(std::string& key, Members& members) {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (memberAt(members, i).first == key) return i;
      }
      appendMember(members, std::move(key));
      if (members.size() == kLinearLimit) {
        slots_.assign(kFirstSize, 0);
        for (std::size_t i = 0; i < members.size(); ++i)
          place(hashOf(memberAt(members, i).first), i);
      }
      return members.size() - 1;
    }
    const std::uint32_t hash = hashOf(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint64_t slot = slots_[s];
      if (slot == 0) break;
      if (hashPart(slot) == hash && memberAt(members, positionPart(slot)).first == key) {
        return positionPart(slot);
      }
    }
    appendMember(members, std::move(key));
    if (members.size() * 2 > slots_.size()) grow();
    place(hash, members.size() - 1);
    return members.size() - 1;
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;
  static constexpr std::size_t kFirstSize = 64;

  static std::uint32_t hashOf(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
  }
  // A slot: 0 when empty, otherwise the hash in the high half and position + 1 in the low half.
  static std::uint32_t hashPart(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot >> 32);
  }
  static std::size_t positionPart(std::uint64_t slot) { return (slot & 0xffffffffU) - 1; }

  void place(std::uint32_t hash, std::size_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = (std::uint64_t{hash} << 32) | (position + 1);
  }

  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (std::uint64_t slot : old) {
      if (slot != 0) place(hashPart(slot), positionPart(slot));
    }
  }

  std::vector<std::uint64_t> slots_;
};

// One container being read.
struct Frame {
  bool object = false;
  Json::array_t elements;
  Members members;
  KeyIndex index;
  std::size_t slot = 0;  // the member whose value is read next
};

// The SAX handler nlohmann's parser drives; it never throws.
class Builder {
 public:
  explicit Builder(int maxDepth) : maxDepth_(maxDepth) {}

  bool null() { return add(Json()); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(std::int64_t v) { return add(Json(v)); }
  bool number_unsigned(std::uint64_t v) { return add(Json(v)); }
  bool number_float(double v, const std::string& /*text*/) { return add(Json(v)); }
  // The parser clears its buffer before reading the next token: the text may be taken.
  bool string(std::string& v) { return add(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return add(Json(std::move(v))); }

  bool start_object(std::size_t /*count*/) { return open(true); }
  bool start_array(std::size_t /*count*/) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Frame& top = frames_.back();
    top.slot = top.index.findOrAppend(k, top.members);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& ex) {
    error_ =
        DecodeError{"", "malformed JSON at byte " + std::to_string(position) + ": " + kindOf(ex)};
    return false;
  }

  Decoded<Json> result(bool parsed) {
    if (parsed) return std::move(root_);
    if (error_) return std::unexpected(std::move(*error_));
    return std::unexpected(DecodeError{"", "nesting deeper than " + std::to_string(maxDepth_)});
  }

 private:
  // What went wrong, in the library's words minus any text it quotes from the input: a lexer error
  // ends with "; last read: '<the token>'", and a number out of range names the number.
  static std::string kindOf(const nlohmann::detail::exception& ex) {
    if (ex.id == 406) return "number out of range";
    std::string_view what = ex.what();
    const auto start = what.find("syntax error");
    if (start == std::string_view::npos) return "malformed input";
    what.remove_prefix(start);
    what = what.substr(0, what.find("; last read:"));
    return std::string(what);
  }

  bool add(Json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (Frame& top = frames_.back(); top.object) {
      memberAt(top.members, top.slot).second = std::move(value);
    } else {
      top.elements.push_back(std::move(value));
    }
    return true;
  }

  bool open(bool object) {
    if (static_cast<int>(frames_.size()) >= maxDepth_) return false;
    frames_.emplace_back().object = object;
    return true;
  }

  bool close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (!frame.object) return add(Json(std::move(frame.elements)));
    return add(Json(std::move(frame.members)));
  }

  int maxDepth_;
  Json root_;
  std::vector<Frame> frames_;
  std::optional<DecodeError> error_;
};

}  // namespace

Decoded<Json> parse(std::string_view text, ParseLimits limits) {
  if (text.size() > limits.maxBytes) {
    return std::unexpected(DecodeError{"", "text of " + std::to_string(text.size()) +
                                               " bytes is longer than the limit of " +
                                               std::to_string(limits.maxBytes)});
  }
  Builder builder(limits.maxDepth);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  return builder.result(parsed);
}

}  // namespace vernalo::json
