#include "events/storage/StateMember.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "json/Json.hpp"

namespace vernalo {
namespace {

// The SAX handler: follows the nesting depth and keeps only the member asked for. Depth 1 is the
// root object's members, depth 2 the members of the object under its "state" key.
class StateMemberReader {
 public:
  explicit StateMemberReader(std::string_view key) : key_(key) {}

  bool null() { return scalar(); }
  bool boolean(bool /*v*/) { return scalar(); }
  bool number_integer(std::int64_t /*v*/) { return scalar(); }
  bool number_unsigned(std::uint64_t /*v*/) { return scalar(); }
  bool number_float(double /*v*/, const std::string& /*text*/) { return scalar(); }
  bool binary(json::Json::binary_t& /*v*/) { return scalar(); }
  bool string(std::string& v) {
    if (!inMember()) return scalar();
    answer_ = std::move(v);
    return true;
  }

  bool start_object(std::size_t /*count*/) { return open(true); }
  bool start_array(std::size_t /*count*/) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (depth_ == 1) {
      underState_ = k == "state";
    } else if (depth_ == 2 && inStateObject_) {
      underKey_ = k == key_;
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& /*ex*/) {
    return false;
  }

  std::optional<std::string> result(bool parsed) {
    if (!parsed || !rootIsObject_ || !stateIsObject_) return std::nullopt;
    return std::move(answer_);
  }

 private:
  bool inMember() const { return depth_ == 2 && inStateObject_ && underKey_; }

  // A value that is not a string where the member is read replaces the answer with none; a value
  // under "state" that is not an object makes the state none.
  bool scalar() {
    if (inMember()) {
      answer_.reset();
    } else if (depth_ == 1 && underState_) {
      stateIsObject_ = false;
      answer_.reset();
    }
    return true;
  }

  bool open(bool object) {
    if (depth_ >= json::kMaxDepth) return false;
    if (depth_ == 0) {
      rootIsObject_ = object;
    } else if (depth_ == 1 && underState_) {
      // A later "state" replaces an earlier one whole.
      stateIsObject_ = object;
      answer_.reset();
    } else if (inMember()) {
      answer_.reset();
    }
    ++depth_;
    if (depth_ == 2) {
      inStateObject_ = object && underState_;
      underKey_ = false;
    }
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) inStateObject_ = false;
    return true;
  }

  std::string_view key_;
  int depth_ = 0;
  bool rootIsObject_ = false;
  bool underState_ = false;     // depth 1: the member being read is "state"
  bool stateIsObject_ = false;  // the last "state" read is an object
  bool inStateObject_ = false;  // depth 2 lies inside that object
  bool underKey_ = false;       // depth 2: the member being read is the one asked for
  std::optional<std::string> answer_;
};

}  // namespace

std::optional<std::string> stateStringMember(std::string_view body, std::string_view key) {
  if (body.size() > json::kMaxParseBytes) return std::nullopt;
  StateMemberReader reader(key);
  const bool parsed = json::Json::sax_parse(body.begin(), body.end(), &reader);
  return reader.result(parsed);
}

}  // namespace vernalo
