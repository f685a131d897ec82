#pragma once
// Internals of file_processing.cpp that tests reach.
#include <string>

// The name under which the attempt-th try writes the copy of final_name:
// "<final_name>.part-<attempt>" beside it when that fits a file name, and
// otherwise a short name in the same directory made from a hash of the
// final name, ".clmr-<16 hex digits>.part-<attempt>", so that a name of the
// longest legal length can still be saved and the next save of the same
// document still finds what a killed run left.
std::string PartialFileName(const std::string& final_name, int attempt);
