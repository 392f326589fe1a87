// Parsing in time linear in the input. nlohmann's own builder inserts each member of an ordered
// object after a linear search of the members before it (quadratic in the member count) and copies
// whole nested values each time an ordered object grows. This builder collects each open
// container's members in a buffer of its own, finds repeated keys through a hash index once an
// object is large, and moves every finished value into its parent exactly once.

#include <functional>

#include "json/Json.hpp"

namespace vernalo::json {
namespace {

using Member = std::pair<std::string, Json>;

// The positions of an object's keys among its members. Below kLinearLimit members a plain search
// is cheaper than hashing; from there on an open-addressing table (at most half full) answers.
class KeyIndex {
 public:
  // The position of `key` among `members`, appending (key, null) when it is new.
  std::size_t findOrAppend(std::string& key, std::vector<Member>& members) {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) return i;
      }
      members.emplace_back(std::move(key), Json());
      if (members.size() >= kLinearLimit) rebuild(members);
      return members.size() - 1;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hashOf(key) & mask;; s = (s + 1) & mask) {
      const std::uint32_t entry = slots_[s];
      if (entry == 0) {
        members.emplace_back(std::move(key), Json());
        slots_[s] = static_cast<std::uint32_t>(members.size());
        if (members.size() * 2 > slots_.size()) rebuild(members);
        return members.size() - 1;
      }
      if (members[entry - 1].first == key) return entry - 1;
    }
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;

  static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

  void rebuild(const std::vector<Member>& members) {
    std::size_t size = 64;
    while (size < members.size() * 4) size *= 2;
    slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::size_t s = hashOf(members[i].first) & mask;
      while (slots_[s] != 0) s = (s + 1) & mask;
      slots_[s] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::vector<std::uint32_t> slots_;  // 0 = empty, otherwise position + 1
};

// One container being read.
struct Frame {
  bool object = false;
  Json::array_t elements;
  std::vector<Member> members;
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
      top.members[top.slot].second = std::move(value);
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
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(frame.members.size());
    for (auto& [k, v] : frame.members) members.emplace_back(std::move(k), std::move(v));
    return add(std::move(out));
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
