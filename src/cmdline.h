#pragma once
// The program's command line: `skerrivane [options] [address]`.
#include <string>
#include <vector>

struct CommandLine {
  bool title = false;    // -t: set the window title
  bool version = false;  // -v: print the version line and end
  std::vector<std::string> rest;  // the arguments after the options; the first is the address
  // Set when the process must end before the terminal is touched.
  bool stop = false;
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Options take one or two dashes and end at the first non-option or after "--"; a boolean
// may be given "=true" or "=false".
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The version line: "Skerrivane <version> - build <build>".
std::string VersionLine(const std::string& version, const std::string& build);
