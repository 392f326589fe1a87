// A host that links libVernaloSDK.so (and its platform) and makes one request through the
// platform's URL session, to a closed port on this machine, then exits: what the SDK costs a
// program once it has used the network (curl is loaded on the first request), as a started SDK
// does at once.
#include <future>

#include <vernalo/platform/net/UrlSession.hpp>

int main() {
  using namespace vernalo::platform;
  std::promise<bool> failed;
  auto session = UrlSession::make();
  session->send(UrlRequest(*Url::parse("http://127.0.0.1:9/")),
                [&failed](DataTaskOutcome outcome) { failed.set_value(!outcome); });
  return failed.get_future().get() ? 0 : 1;
}
