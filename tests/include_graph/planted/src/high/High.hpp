/*
 * Declares high() and passes on low(), which High.cpp gets only through here.
 */
#pragma once
#include "low/Low.hpp"
int high();
