#pragma once
// Points, sizes and rectangles in points (the user interface's unit; a screen's scale turns them
// into pixels).

namespace vernalo::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  double width() const { return size.width; }
  double height() const { return size.height; }
  bool operator==(const Rect&) const = default;
};

}  // namespace vernalo::platform
