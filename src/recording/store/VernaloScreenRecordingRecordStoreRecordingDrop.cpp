// Deleting whole recordings from the own buffer and queue: records a later configuration says
// should never have been captured leave no file behind, wherever a flush has put them.
#include <algorithm>

#include "recording/store/VernaloRecordStoreLog.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"

namespace vernalo {

using namespace recordstore;

void VernaloScreenRecordingRecordStore::dropRecordings(std::vector<std::string> recordingIds,
                                                       std::function<void(int)> done) {
  enqueueBody(true, false,
              [self = shared_from_this(), ids = std::move(recordingIds), done = std::move(done)] {
                int count = 0;
                for (const Path& folder : {self->bufferURL_, self->queueURL_}) {
                  for (const auto& entry : entriesOf(folder)) {
                    const auto parsed =
                        isRecordName(entry.name) ? parseName(entry.name) : std::nullopt;
                    if (!parsed || std::ranges::find(ids, parsed->first) == ids.end()) continue;
                    std::lock_guard sweep(self->registry_.bufferSweepLock());
                    if (removeEntry(folder / entry.name, entry.kind)) ++count;
                  }
                }
                if (count > 0) {
                  logProgress([&] {
                    return "Screen recording deleted " + std::to_string(count) +
                           " records its configuration would not have captured";
                  });
                }
                if (done) done(count);
              });
}

}  // namespace vernalo
