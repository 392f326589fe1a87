/*
 * Maps one measured HTTP request to and from its JSON object through a single field table, so a
 * change to a key or to a requirement there affects both directions.
 */
#include "api/HttpMetric.hpp"

namespace vernalo {

// The zero and Get defaults of the struct do not stand in for missing required members: reading
// fails without "responseCode", for example. An absent "duration" merely stays empty, which keeps
// an unknown duration apart from a measured 0.
constexpr auto kHttpMetricFields = json::fields(
    json::optional("duration", &HttpMetric::duration),
    json::optional("requestStartTimestamp", &HttpMetric::requestStartTimestamp),
    json::required("url", &HttpMetric::url), json::required("method", &HttpMetric::method),
    json::required("customAttributes", &HttpMetric::customAttributes),
    json::required("responseCode", &HttpMetric::responseCode),
    json::required("requestPayloadSize", &HttpMetric::requestPayloadSize),
    json::optional("responsePayloadSize", &HttpMetric::responsePayloadSize),
    json::optional("responseContentType", &HttpMetric::responseContentType),
    json::optional("requestStartTime", &HttpMetric::requestStartTime),
    json::optional("requestEndTime", &HttpMetric::requestEndTime),
    json::optional("responseStartTime", &HttpMetric::responseStartTime),
    json::optional("responseEndTime", &HttpMetric::responseEndTime));

json::Json HttpMetric::toJson() const { return kHttpMetricFields.write(*this); }

json::Decoded<HttpMetric> HttpMetric::fromJson(const json::Json& value, const std::string& path) {
  return kHttpMetricFields.read(value, path);
}

}  // namespace vernalo
