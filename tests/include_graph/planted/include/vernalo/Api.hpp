/*
 * Declares api(), which reaches high/High.hpp too, by way of low/Low.hpp.
 */
#pragma once
int api();
