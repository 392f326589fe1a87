#pragma once
// The caller's side of one API request: its typed completion, with the answer type erased so the
// client's send path and the start-answer handler deal with any answer alike.

#include <expected>
#include <functional>
#include <string>

#include "api/SimplifiedAPIError.hpp"
#include "json/Json.hpp"

namespace vernalo {

template <class Answer>
using ApiResult = std::expected<Answer, SimplifiedAPIError>;
template <class Answer>
using ApiCompletion = std::function<void(ApiResult<Answer>)>;

// The caller's side of one request, with its answer type erased: each operation makes the call of
// the caller's completion, to be run on whichever thread the outcome is delivered.
class AnswerDelivery {
 public:
  using Call = std::function<void()>;
  virtual ~AnswerDelivery() = default;
  // The body decoded as the answer type (strict reader), or decodingError.
  virtual std::expected<Call, SimplifiedAPIError> decoded(const std::string& body) const = 0;
  // The queued answer: the answer type read from "{}", or noData when it does not read so.
  virtual Call queued() const = 0;
  virtual Call failed(SimplifiedAPIError error) const = 0;
};

template <class Answer>
class TypedDelivery final : public AnswerDelivery {
 public:
  explicit TypedDelivery(ApiCompletion<Answer> completion) : completion_(std::move(completion)) {}

  std::expected<Call, SimplifiedAPIError> decoded(const std::string& body) const override {
    auto parsed = json::parse(body);
    if (!parsed) return std::unexpected(SimplifiedAPIError::decodingError(parsed.error()));
    auto value = Answer::fromJson(*parsed);
    if (!value) return std::unexpected(SimplifiedAPIError::decodingError(value.error()));
    return deliver(ApiResult<Answer>(std::move(*value)));
  }
  Call queued() const override {
    auto value = Answer::fromJson(json::Json::object());
    if (!value) return failed(SimplifiedAPIError::noData());
    return deliver(ApiResult<Answer>(std::move(*value)));
  }
  Call failed(SimplifiedAPIError error) const override {
    return deliver(ApiResult<Answer>(std::unexpected(std::move(error))));
  }

 private:
  Call deliver(ApiResult<Answer> result) const {
    return [completion = completion_, result = std::move(result)] {
      if (completion) completion(result);
    };
  }
  ApiCompletion<Answer> completion_;
};

}  // namespace vernalo
