#pragma once
// Internal spelling of the public JSON helpers; both paths name the same declarations.
#include <vernalo/Json.hpp>
