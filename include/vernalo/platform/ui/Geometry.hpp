#pragma once
// Points, sizes and rectangles in points (the user interface's unit; a screen's scale turns them
// into pixels), edge insets, and the affine and 3-D transforms of views and layers.

#include <algorithm>
#include <array>
#include <cmath>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

struct VERNALO_EXPORT Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct VERNALO_EXPORT Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct VERNALO_EXPORT Rect {
  Point origin;
  Size size;
  double width() const { return size.width; }
  double height() const { return size.height; }
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  bool isEmpty() const { return !(size.width > 0) || !(size.height > 0); }
  // Whether `p` lies inside (the right and bottom edges are outside, as on the platform).
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  // The common part of both; an empty rectangle at the origin when they do not meet.
  Rect intersection(const Rect& other) const {
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {{x0, y0}, {x1 - x0, y1 - y0}};
  }
  bool intersects(const Rect& other) const { return !intersection(other).isEmpty(); }
  // The smallest rectangle holding both.
  Rect unionWith(const Rect& other) const {
    const double x0 = std::min(minX(), other.minX());
    const double y0 = std::min(minY(), other.minY());
    return {{x0, y0}, {std::max(maxX(), other.maxX()) - x0, std::max(maxY(), other.maxY()) - y0}};
  }
  Rect offsetBy(double dx, double dy) const { return {{origin.x + dx, origin.y + dy}, size}; }
  bool operator==(const Rect&) const = default;
};

struct VERNALO_EXPORT EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty (the platform's layout of an affine transform).
struct VERNALO_EXPORT AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static AffineTransform rotation(double radians) {
    const double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
  }
  bool isIdentity() const { return *this == AffineTransform{}; }
  // This transform followed by `then`.
  AffineTransform concat(const AffineTransform& then) const {
    return {a * then.a + b * then.c,
            a * then.b + b * then.d,
            c * then.a + d * then.c,
            c * then.b + d * then.d,
            tx * then.a + ty * then.c + then.tx,
            tx * then.b + ty * then.d + then.ty};
  }
  // The inverse; the identity when this one cannot be inverted.
  AffineTransform inverted() const {
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return {};
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
  }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // The smallest rectangle holding the transformed corners of `r`.
  Rect apply(const Rect& r) const {
    const std::array<Point, 4> corners{apply(r.origin), apply(Point{r.maxX(), r.minY()}),
                                       apply(Point{r.minX(), r.maxY()}),
                                       apply(Point{r.maxX(), r.maxY()})};
    double x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
    for (const auto& p : corners) {
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
  }
  bool operator==(const AffineTransform&) const = default;
};

// A layer's 4 × 4 transform, row-major in the platform's layout (m41, m42 translate).
struct VERNALO_EXPORT Transform3D {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Transform3D identity() { return {}; }
  static Transform3D fromAffine(const AffineTransform& t) {
    return {{t.a, t.b, 0, 0, t.c, t.d, 0, 0, 0, 0, 1, 0, t.tx, t.ty, 0, 1}};
  }
  bool isIdentity() const { return *this == Transform3D{}; }
  // Whether it is an affine transform of the plane (nothing in z or perspective).
  bool isAffine() const {
    return m[2] == 0 && m[3] == 0 && m[6] == 0 && m[7] == 0 && m[8] == 0 && m[9] == 0 &&
           m[10] == 1 && m[11] == 0 && m[14] == 0 && m[15] == 1;
  }
  AffineTransform affine() const { return {m[0], m[1], m[4], m[5], m[12], m[13]}; }
  bool operator==(const Transform3D&) const = default;
};

}  // namespace vernalo::platform
