#pragma once
// What the library shows a host. libVernaloSDK.so is built with hidden visibility: a host reaches
// exactly the declarations marked VERNALO_EXPORT, and a linker version script keeps every other
// symbol (standard-library and third-party instantiations included) inside the library.

#define VERNALO_EXPORT __attribute__((visibility("default")))

namespace vernalo {

// The library's own view of a public type T: its wire form (toJson, fromJson) and what that needs.
// Specialised only inside the library, in an internal header of the area that owns T; a public
// class whose wire form reads or sets private state names it as a friend.
template <class T>
struct WireForm;

}  // namespace vernalo
