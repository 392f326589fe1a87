#include "upload/UploadClientHooks.hpp"

#include "core/threading/HookSlot.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "upload/VernaloLaneChannel.hpp"

namespace vernalo {
namespace {

HookSlot<UploadClientHooks::ClientTransport>& clientTransportSlot() {
  static auto* const slot = new HookSlot<UploadClientHooks::ClientTransport>();
  return *slot;
}

HookSlot<UploadClientHooks::CommonResponseFields>& commonFieldsSlot() {
  static auto* const slot = new HookSlot<UploadClientHooks::CommonResponseFields>();
  return *slot;
}

}  // namespace

void UploadClientHooks::installClientTransport(ClientTransport hook) {
  clientTransportSlot().install(std::move(hook));
}

void UploadClientHooks::installCommonResponseFields(CommonResponseFields hook) {
  commonFieldsSlot().install(std::move(hook));
}

std::shared_ptr<TransportProtocol> UploadClientHooks::currentClientTransport(
    VernaloLaneRegistry& lanes, std::function<bool(const platform::UrlRequest&)> permitsSend,
    std::function<bool()> isOffline) {
  if (auto hook = clientTransportSlot().current()) {
    if (auto transport = (*hook)()) return transport;
  }
  return RetryingTransport::make(VernaloLaneChannel::baseTransport(lanes, std::nullopt, nullptr),
                                 RetryPolicy::standard(5), std::move(permitsSend),
                                 std::move(isOffline));
}

void UploadClientHooks::applyCommonResponseFields(const std::string& body,
                                                  std::uint64_t sentInEpoch) {
  if (auto hook = commonFieldsSlot().current()) (*hook)(body, sentInEpoch);
}

}  // namespace vernalo
