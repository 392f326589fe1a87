#pragma once
// A text held in memory as its differences from a reference text that many texts share, for texts
// that wait in memory by the thousand and differ from one another in a few places only (the bodies
// of a burst of events: the same keys, the same state snapshot, a few ids, times and values apart).
// A body of about a kilobyte waits as a few dozen bytes, and the reference once for all of them.
//
// The packed form is a list of steps: a run of the text's own bytes (a length, then the bytes), or
// a run copied from the reference (a length and a place in it); each number is a base-128 varint.
// What unpack() gives back is exactly the text packed, byte for byte. A packed form is only ever
// made here, from a text and its reference, and never read from outside the process.
//
// TextPacker chooses the references: it keeps the few texts that packed others lately
// (kReferences), tries them most recent first, and a text that packs poorly against each of them
// (its steps past half its own size) becomes a reference itself, so that a burst of another kind of
// text soon packs against one of its own kind. A text that became a reference holds it and a single
// step; a reference lives as long as a text packed against it. A text longer than kMaxPackedBytes
// is held as it stands.
//
// Threads: a PackedText is a value, used by one thread at a time; the reference it shares is never
// changed. TextPacker may be used from any thread (one leaf lock guards its references).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vernalo {

class PackedText {
 public:
  PackedText() = default;
  // `text` held as it stands.
  explicit PackedText(std::string text) : bytes_(std::move(text)) {}

  // The text, exactly as packed.
  std::string unpack() const;
  // Whether it is held as steps against a reference (else as it stands).
  bool packed() const { return reference_ != nullptr; }
  // Heap bytes this value holds of its own (its steps, or its text); the shared reference is not
  // counted.
  std::size_t ownBytes() const { return bytes_.capacity(); }

 private:
  friend class TextPacker;

  std::shared_ptr<const std::string> reference_;  // null: `bytes_` is the text itself
  std::string bytes_;                             // the steps, or the text
  std::size_t size_ = 0;                          // the text's length, when packed
};

class TextPacker {
 public:
  // Texts longer than this are held as they stand (a reference's index grows with its text).
  static constexpr std::size_t kMaxPackedBytes = 64 * 1024;
  // The most references tried for each text.
  static constexpr std::size_t kReferences = 4;
  // The shortest run copied from a reference: shorter runs are written as the text's own bytes.
  static constexpr std::size_t kRunBytes = 8;

  TextPacker() = default;
  TextPacker(const TextPacker&) = delete;
  TextPacker& operator=(const TextPacker&) = delete;

  // `text`, packed against the reference that packs it well, or made a reference itself (see the
  // top of this file). Any thread.
  PackedText pack(std::string text);
  // Lets the references go, with their indexes (the texts packed against them keep what they
  // share while they live). Any thread.
  void forgetReferences();

 private:
  // A reference and the index of its runs of kRunBytes bytes: by their hash, the last place + 1
  // where such a run begins (0: none). Built when it first packs another text.
  struct Reference {
    std::shared_ptr<const std::string> text;
    std::vector<std::uint32_t> index;
    unsigned shift = 0;  // the hash's top bits pick the slot
  };
  static void buildIndex(Reference& reference);
  // `text` as steps against `reference`, or nothing once they pass `limit` bytes.
  static bool packAgainst(std::string_view text, const Reference& reference, std::size_t limit,
                          std::string& steps);

  std::mutex mutex_;
  std::deque<Reference> references_;  // guarded by mutex_; the most recently useful first
};

}  // namespace vernalo
