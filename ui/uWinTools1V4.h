// Command-line reader: options are arguments made of a prefix that ends in a colon
// and a value ("mf:+").
#pragma once

#include <string>
#include <vector>

// The program's arguments without its own name (argv[1] onwards). Set once at start,
// before the first getParamValue.
void setParamArgs(const std::vector<std::string>& args);

// The value behind the first argument that begins with sPrefix (letters compared
// without regard to case), or sDefault when no argument matches. An argument that is
// no longer than the prefix never matches; the value is cut after 1000 characters.
std::string getParamValue(const std::string& sPrefix, const std::string& sDefault);
