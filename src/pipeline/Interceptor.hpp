#pragma once
// One stage of a request pipeline. Every operation has a do-nothing default, so a stage writes only
// what it changes. A pipeline asks its stages in list order (see NetworkingPipeline for when each
// operation runs); one stage object may serve many runs on many threads at once, so a stage keeps
// no per-request state of its own outside what it hands to a callback.

#include <functional>
#include <optional>

#include "api/SimplifiedAPIError.hpp"
#include "pipeline/Transport.hpp"
#include "platform/net/UrlRequest.hpp"

namespace vernalo {

class Interceptor {
 public:
  // `resume` lets a parked request go on; `keep` hands it to its lane's event queue instead.
  using Resume = std::function<void()>;
  using Keep = std::function<void()>;
  // true: send the request once more; false: give the caller the unauthorised answer.
  using Decide = std::function<void(bool)>;
  // The stage's own answer (or failure) to a request it took charge of.
  using Answer = std::function<void(TransportResult)>;

  virtual ~Interceptor() = default;

  // The request to use from now on. May run more than once on one request (again after a resume
  // and before a resend), each time on the request as the earlier passes left it.
  virtual platform::UrlRequest willSend(platform::UrlRequest request) { return request; }

  // An answer (or a failure) that replaces the send; none lets the request go on.
  virtual std::optional<TransportResult> shortCircuit(const platform::UrlRequest& request) {
    return std::nullopt;
  }

  // The short-circuit of a stage that answers later (after work it must not wait for on the
  // pipeline's thread). true: the stage calls `answer` exactly once, from any thread, possibly
  // before this returns, and the run ends with that answer as with shortCircuit. false: it does
  // not call it and the run goes on. Asked right after the same stage's shortCircuit.
  virtual bool answerLater(const platform::UrlRequest& request, Answer answer) { return false; }

  // true: the stage has taken charge of the request and calls exactly one of `resume` and `keep`,
  // once, from any thread, possibly before this returns. false: it calls neither.
  virtual bool hold(const platform::UrlRequest& request, Resume resume, Keep keep) { return false; }

  // Offered an HTTP 401 answer that carries the internal retry mark, with the request as it was
  // sent. true: the stage calls `decide` exactly once, from any thread, possibly before this
  // returns. false: it does not call it.
  virtual bool handleUnauthorized(const platform::UrlRequest& request, Decide decide) {
    return false;
  }

  // The answer (body and response) to use from now on; sees every answer, synthetic ones included.
  virtual TransportAnswer didReceive(TransportAnswer answer) { return answer; }

  // Told of every failure of a run, with the request it belongs to. After a stage's later answer
  // that request is the run's request without its body when a stage of the pipeline reads it
  // (readsFailedRequests), else an empty request: a run waiting for a later answer keeps nothing
  // of its request that no stage reads.
  virtual void didReceive(const SimplifiedAPIError& error, const platform::UrlRequest& request) {}
  // Whether this stage's didReceive(error, request) reads the request.
  virtual bool readsFailedRequests() const { return false; }
};

}  // namespace vernalo
