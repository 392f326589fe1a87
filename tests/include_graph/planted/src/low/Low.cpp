/*
 * Defines low() as the constant 1, the base high() adds to.
 */
#include "low/Low.hpp"

#include <vector>
#include "high/High.hpp"

int low() { return 1; }
