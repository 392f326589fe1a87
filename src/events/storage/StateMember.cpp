#include "events/storage/StateMember.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "json/Json.hpp"

namespace vernalo {
namespace {

// The SAX handler: follows the nesting depth and keeps only the members asked for (one or two).
// Depth 1 is the root object's members, depth 2 the members of the object under its "state" key.
class StateMemberReader {
 public:
  StateMemberReader(std::string_view first, std::string_view second)
      : keys_{first, second}, count_(second.empty() ? 1 : 2) {}

  bool null() { return scalar(); }
  bool boolean(bool /*v*/) { return scalar(); }
  bool number_integer(std::int64_t /*v*/) { return scalar(); }
  bool number_unsigned(std::uint64_t /*v*/) { return scalar(); }
  bool number_float(double /*v*/, const std::string& /*text*/) { return scalar(); }
  bool binary(json::Json::binary_t& /*v*/) { return scalar(); }
  bool string(std::string& v) {
    if (!inMember()) return scalar();
    answers_[static_cast<std::size_t>(under_)] = std::move(v);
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
      under_ = -1;
      for (int i = 0; i < count_; ++i) {
        if (k == keys_[static_cast<std::size_t>(i)]) under_ = i;
      }
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& /*ex*/) {
    return false;
  }

  // Whether the whole text was read and its top level is an object or an array.
  bool containerRead(bool parsed) const { return parsed && rootIsContainer_; }

  // The answer for the first or second key.
  std::optional<std::string> result(bool parsed, int which) {
    if (!parsed || !rootIsObject_ || !stateIsObject_) return std::nullopt;
    return std::move(answers_[static_cast<std::size_t>(which)]);
  }

 private:
  bool inMember() const { return depth_ == 2 && inStateObject_ && under_ >= 0; }
  void resetAnswers() {
    for (auto& answer : answers_) answer.reset();
  }

  // A value that is not a string where the member is read replaces the answer with none; a value
  // under "state" that is not an object makes the state none.
  bool scalar() {
    if (inMember()) {
      answers_[static_cast<std::size_t>(under_)].reset();
    } else if (depth_ == 1 && underState_) {
      stateIsObject_ = false;
      resetAnswers();
    }
    return true;
  }

  bool open(bool object) {
    if (depth_ >= json::kMaxDepth) return false;
    if (depth_ == 0) {
      rootIsObject_ = object;
      rootIsContainer_ = true;
    } else if (depth_ == 1 && underState_) {
      // A later "state" replaces an earlier one whole.
      stateIsObject_ = object;
      resetAnswers();
    } else if (inMember()) {
      answers_[static_cast<std::size_t>(under_)].reset();
    }
    ++depth_;
    if (depth_ == 2) {
      inStateObject_ = object && underState_;
      under_ = -1;
    }
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) inStateObject_ = false;
    return true;
  }

  std::array<std::string_view, 2> keys_;
  int count_;
  int depth_ = 0;
  bool rootIsObject_ = false;
  bool rootIsContainer_ = false;
  bool underState_ = false;     // depth 1: the member being read is "state"
  bool stateIsObject_ = false;  // the last "state" read is an object
  bool inStateObject_ = false;  // depth 2 lies inside that object
  int under_ = -1;              // depth 2: which key the member being read is, -1 for none
  std::array<std::optional<std::string>, 2> answers_;
};

}  // namespace

std::optional<std::string> stateStringMember(std::string_view body, std::string_view key) {
  if (body.size() > json::kMaxParseBytes) return std::nullopt;
  StateMemberReader reader(key, {});
  const bool parsed = json::Json::sax_parse(body.begin(), body.end(), &reader);
  return reader.result(parsed, 0);
}

std::optional<std::string> stateIdOf(std::string_view body) {
  if (body.empty()) return std::nullopt;
  return stateStringMember(body, "id");
}

StateSessionAndId stateSessionAndId(std::string_view body) {
  if (body.size() > json::kMaxParseBytes) return {};
  StateMemberReader reader("sessionId", "id");
  const bool parsed = json::Json::sax_parse(body.begin(), body.end(), &reader);
  StateSessionAndId answer;
  answer.sessionId = reader.result(parsed, 0);
  answer.id = reader.result(parsed, 1);
  answer.carriable = reader.containerRead(parsed);
  return answer;
}

}  // namespace vernalo
