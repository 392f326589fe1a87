#pragma once
// What every typed catalogue event shares. Each class is an Event whose initializer turns its typed
// values and the caller's custom parameters into the wire name and parameter list once, at
// construction: a typed entry replaces the caller's entry of its key, an optional value that is not
// sent leaves the caller's entry of its key in place, and the caller's map is never changed.
// Afterwards the typed properties and `parameters` are independent: setters change the property
// only.

#include <vernalo/Export.hpp>

namespace vernalo::catalogue {

// Opens a catalogue class's decoding constructor to the library's own reader of the class's wire
// form, and to nothing else: only that reader can make a key.
class DecodeKey {
 private:
  template <class>
  friend struct ::vernalo::WireForm;

  DecodeKey() = default;
};

}  // namespace vernalo::catalogue
