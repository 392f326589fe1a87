/*
 * Builds high() on low(): low() gives 1, so high() returns 2.
 */
#include "high/High.hpp"

int high() { return low() + 1; }
