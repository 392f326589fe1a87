// Judging stored records against what the collection service asks: a record made under privacy
// looser than the service's configuration never leaves the device, wherever it waits (a buffer of
// this install, of an earlier install of this process or of an earlier process, or the lane's
// queue).
#include <algorithm>

#include "recording/control/VernaloPrivacyOrder.hpp"
#include "recording/store/VernaloRecordStoreLog.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"

namespace vernalo {

using namespace recordstore;
using Snapshot = VernaloScreenRecordingSessionSnapshot;

namespace {

struct Verdict {
  // The field on which the record was looser; none: kept.
  std::optional<std::string_view> looser;
  VernaloScreenRecordingMode mode = VernaloScreenRecordingMode::screenshot;
};

// The mode a record says it was recorded in: its privacy's, else its properties' "mode", else
// screenshots (the looser).
VernaloScreenRecordingMode recordedMode(const json::Json& record,
                                        const std::optional<Snapshot>& privacy) {
  if (privacy) return privacy->mode;
  const auto properties = record.find("properties");
  if (properties == record.end() || !properties->is_object()) {
    return VernaloScreenRecordingMode::screenshot;
  }
  const auto mode = properties->find("mode");
  if (mode == properties->end() || !mode->is_string())
    return VernaloScreenRecordingMode::screenshot;
  return screenRecordingModeFromLabel(mode->get<std::string>())
      .value_or(VernaloScreenRecordingMode::screenshot);
}

using Judgement = VernaloRecordStoreRegistry::DeferredJudgement;

// A record as read, judged by each of `judgements` in turn: the first by which it is looser.
Verdict judge(const std::optional<std::string>& bytes, const std::vector<Judgement>& judgements) {
  const auto record = bytes ? readRecordObject(*bytes) : std::nullopt;
  if (!record) return {"unreadable"};
  const auto label = record->find(kPrivacyKey);
  std::optional<Snapshot> privacy;
  if (label != record->end()) {
    auto read = Snapshot::fromJson(*label, kPrivacyKey);
    if (!read) return {"unreadable", recordedMode(*record, std::nullopt)};
    privacy = std::move(*read);
  }
  const auto mode = recordedMode(*record, privacy);
  for (const auto& [asked, recording] : judgements) {
    if (!recording) return {"enabled", mode};
    if (!privacy) {
      // Made before records carried their privacy, under the defaults of its version: judged as
      // made under the defaults, so an answer that asks for no more than them keeps it.
      if (vernaloIsLooser(Snapshot::of(VernaloScreenRecordingSettings::defaults()), asked)) {
        return {"unlabelled", mode};
      }
      continue;
    }
    if (auto field = vernaloLooserField(*privacy, asked)) return {field, mode};
  }
  return {{}, mode};
}

// "Screen recording deleted <n> stored records made under looser privacy than the service asks
// (<field> <count>, ...)", logged when any went.
void logDeleted(const VernaloScreenRecordingRecordStore::LooserRecords& deleted) {
  if (deleted.deleted <= 0) return;
  logProgress([&] {
    std::string fields;
    for (const auto& [field, count] : deleted.byField) {
      fields += (fields.empty() ? "" : ", ") + std::string(field) + " " + std::to_string(count);
    }
    return "Screen recording deleted " + std::to_string(deleted.deleted) +
           " stored records made under looser privacy than the service asks (" + fields + ")";
  });
}

}  // namespace

void VernaloScreenRecordingRecordStore::deleteLooserRecords(
    Snapshot asked, bool recording, std::function<void(LooserRecords)> done) {
  {
    std::lock_guard lock(orderLock_);
    ++judgementsPending_;
  }
  enqueueBody(
      true, false,
      [self = shared_from_this(), asked = std::move(asked), recording, done = std::move(done)] {
        auto deleted = self->deleteLooserOnIO(asked, recording);
        {
          std::lock_guard lock(self->orderLock_);
          --self->judgementsPending_;
        }
        self->countLooser(deleted);
        if (done) done(std::move(deleted));
      });
}

VernaloScreenRecordingRecordStore::LooserRecords
VernaloScreenRecordingRecordStore::deleteLooserOnIO(const Snapshot& asked, bool recording) {
  // Every buffer of this lane (this store's, a retiring install's, an earlier process's) first,
  // then the lane's queue: a record a flush moves meanwhile is met in the queue. What processes
  // that are gone queued is this process's to judge once taken over.
  (void)takeOverQueues();
  std::vector<Path> folders;
  for (const auto& entry : entriesOf(baseURL_ / "buffers")) {
    if (entry.kind != platform::FileKind::directory) continue;  // never through a link
    const auto parsed = parseBufferName(entry.name);
    if (parsed && parsed->laneId == laneId_) folders.push_back(baseURL_ / "buffers" / entry.name);
  }
  folders.push_back(queueURL_);
  LooserRecords out;
  for (const auto& folder : folders) {
    for (const auto& entry : entriesOf(folder)) {
      if (!isRecordName(entry.name)) continue;
      const auto file = folder / entry.name;
      std::lock_guard sweep(registry_.bufferSweepLock());
      const auto status = statusOf(file);
      if (!status || !isRecordFile(*status)) continue;  // gone, or met as litter by its readers
      auto bytes = platform::FileSystem::shared()->readFile(file, kMaxRecordBytes);
      if (!bytes && !isPresent(file)) continue;
      if (!bytes && isReadRefused(bytes.error())) {
        // Refused for now, as the store's readers find it: kept for them, and judged by this
        // judgement when it is next read.
        registry_.deferJudgement(baseURL_, entry.name, {asked, recording});
        logProgress([&] {
          return "Screen recording stored record not readable yet, kept to be judged once read: " +
                 entry.name;
        });
        continue;
      }
      auto judgements = registry_.takeDeferredJudgements(baseURL_, entry.name);
      judgements.push_back({asked, recording});
      const auto verdict =
          judge(bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt, judgements);
      if (!verdict.looser) continue;
      if (!removeEntry(file, status->kind)) {
        // Still there: judged again at its next read.
        for (auto& judgement : judgements) {
          registry_.deferJudgement(baseURL_, entry.name, std::move(judgement));
        }
        continue;
      }
      ++out.deleted;
      ++out.byMode[verdict.mode];
      ++out.byField[std::string(*verdict.looser)];
    }
  }
  return out;
}

bool VernaloScreenRecordingRecordStore::deleteIfJudgedLooser(const Path& file,
                                                             const std::string& bytes) {
  const auto name = file.filename().string();
  const auto judgements = registry_.takeDeferredJudgements(baseURL_, name);
  if (judgements.empty()) return false;
  const auto verdict = judge(bytes, judgements);
  if (!verdict.looser) return false;
  if (!platform::FileSystem::shared()->remove(file)) {
    // Still there: judged again at its next read.
    for (const auto& judgement : judgements) registry_.deferJudgement(baseURL_, name, judgement);
    return true;
  }
  LooserRecords deleted;
  deleted.deleted = 1;
  deleted.byMode[verdict.mode] = 1;
  deleted.byField[std::string(*verdict.looser)] = 1;
  telemetry_->count(VernaloScreenRecordingTelemetry::Metric::framesDropped,
                    {{"mode", label(verdict.mode)}, {"reason", "gate"}}, 1);
  countLooser(deleted);
  return true;
}

void VernaloScreenRecordingRecordStore::countLooser(const LooserRecords& deleted) {
  if (deleted.deleted <= 0) return;
  telemetry_->count(
      VernaloScreenRecordingTelemetry::Metric::recordsDropped,
      {{"reason", rawValue(VernaloScreenRecordingTelemetry::RecordDropReason::looserPrivacy)}},
      deleted.deleted);
  logDeleted(deleted);
}

}  // namespace vernalo
