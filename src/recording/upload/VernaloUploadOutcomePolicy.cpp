/*
 * Turns the answer to one batch upload into a Fate value that the caller carries out; nothing is
 * deleted or sent here. An answer is first sorted into a disposition, which then selects one of a
 * few ways to fill the Fate. A batch is never divided between deletion and keeping: all its names
 * land in one of the two lists. Putting a batch off without an answer takes the same route as an
 * offline failure.
 */
#include "recording/upload/VernaloUploadOutcomePolicy.hpp"

namespace vernalo {

namespace {

using Policy = VernaloUploadOutcomePolicy;
using Result = VernaloScreenRecordingTelemetry::UploadResult;
using Metric = VernaloScreenRecordingTelemetry::Metric;

VernaloUploadCounter batchCounter(Result result, VernaloUploadPath path) {
  return {Metric::uploadBatchTotal, {{"result", rawValue(result)}, {"path", rawValue(path)}}, 1};
}

// The pass ends by default, because continueDraining is false here; the split case switches it on
// afterwards.
Policy::Fate keptFate(Result result, const std::vector<std::string>& filenames, std::int64_t sends,
                      VernaloUploadPath path, bool holds) {
  Policy::Fate fate{result, {}, filenames, {batchCounter(result, path)}, sends, false, holds, {}};
  return fate;
}

Policy::Fate terminalFate(const std::vector<std::string>& filenames, std::int64_t sends,
                          VernaloUploadPath path) {
  Policy::Fate fate{Result::terminal, filenames, {}, {}, sends, false, false, {}};
  // The drop count is the number of files, while the batch count after it is 1: refusing 10 files
  // adds 10 and then 1.
  fate.counters.push_back(
      {Metric::recordsDropped,
       {{"reason", rawValue(VernaloScreenRecordingTelemetry::RecordDropReason::terminal)}},
       static_cast<std::int64_t>(filenames.size())});
  fate.counters.push_back(batchCounter(Result::terminal, path));
  return fate;
}

}  // namespace

Policy::Disposition VernaloUploadOutcomePolicy::classify(const VernaloShotsAnswer& answer) {
  switch (answer.kind()) {
    case VernaloShotsAnswer::Case::transportFailure:
      return Disposition::retry;
    case VernaloShotsAnswer::Case::overBundleCap:
      return Disposition::split;
    case VernaloShotsAnswer::Case::status:
      break;
  }
  // A missing status code becomes 0, which matches no range below and so ends as retry, keeping
  // the records.
  const int status = answer.statusCode().value_or(0);
  if (status >= 200 && status <= 299) return Disposition::delivered;
  // The single codes must be tested before the general 4xx range, which would otherwise make them
  // terminal and delete the files.
  if (status == 401) return Disposition::unauthorized;
  if (status == 408 || status == 429) return Disposition::retry;
  if (status == 413) return Disposition::split;
  if (status >= 400 && status <= 499) return Disposition::terminal;
  return Disposition::retry;
}

Policy::Fate VernaloUploadOutcomePolicy::fate(const std::vector<std::string>& filenames,
                                              const VernaloShotsAnswer& answer, std::int64_t sends,
                                              VernaloUploadPath path) {
  // Must come before classify, which reads every transport failure as retry and would therefore
  // also hold size-triggered sends.
  if (answer.kind() == VernaloShotsAnswer::Case::transportFailure && answer.offline()) {
    return deferred(filenames, sends, path);
  }
  switch (classify(answer)) {
    case Disposition::delivered: {
      Fate fate{Result::sent, filenames, {},    {batchCounter(Result::sent, path)},
                sends,        true,      false, {}};
      return fate;
    }
    case Disposition::unauthorized:
    case Disposition::retry:
      return keptFate(Result::requeued, filenames, sends, path, true);
    case Disposition::split: {
      // One file cannot be halved, so it is dropped; otherwise it would be queued and refused for
      // its size again.
      if (filenames.size() < 2) return terminalFate(filenames, sends, path);
      Fate fate = keptFate(Result::split, filenames, sends, path, false);
      fate.continueDraining = true;
      auto [first, second] = halve(filenames);
      // The names also remain in kept, since both halves still need their files.
      fate.split = {std::move(first), std::move(second)};
      return fate;
    }
    case Disposition::terminal:
      return terminalFate(filenames, sends, path);
  }
  return keptFate(Result::requeued, filenames, sends, path, true);
}

Policy::Fate VernaloUploadOutcomePolicy::deferred(const std::vector<std::string>& filenames,
                                                  std::int64_t sends, VernaloUploadPath path) {
  return keptFate(Result::deferred, filenames, sends, path, false);
}

std::pair<std::vector<std::string>, std::vector<std::string>> VernaloUploadOutcomePolicy::halve(
    const std::vector<std::string>& filenames) {
  // Integer division gives the odd file to the second half: 5 names become 2 and 3. From 2 names
  // up, neither half is empty, so repeated splitting ends at single files.
  const auto middle = filenames.begin() + static_cast<std::ptrdiff_t>(filenames.size() / 2);
  return {{filenames.begin(), middle}, {middle, filenames.end()}};
}

}  // namespace vernalo
