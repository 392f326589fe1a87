#pragma once
// A transport that lets an attempt through only while its upload is still wanted: once a host data
// erasure or an app stop made the upload moot (or its uploader is gone), every further attempt is
// refused without any network traffic. It sits under the retrying layer, so each retry is asked
// again.

#include <functional>
#include <memory>

#include "pipeline/Transport.hpp"

namespace vernalo {

class VernaloErasureGatedTransport final : public TransportProtocol {
 public:
  using StillWanted = std::function<bool()>;
  using OnRefused = std::function<void()>;

  VernaloErasureGatedTransport(std::shared_ptr<TransportProtocol> base, StillWanted stillWanted,
                               OnRefused onRefused);

  // Asks `stillWanted` first. Wanted: the request goes to `base` unchanged. Not wanted:
  // `onRefused` runs, then the attempt is delivered at once, on the calling thread, as the URL
  // error `cancelled` (the answer callback without a status first). Any thread.
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override;

 private:
  const std::shared_ptr<TransportProtocol> base_;
  const StillWanted stillWanted_;
  const OnRefused onRefused_;
};

}  // namespace vernalo
