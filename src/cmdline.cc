/*
 * Turns the argument list into a record that tells the caller what to print and whether to end.
 * ParseCommandLine walks the leading options, finds each in kFlags and sets the member its row
 * points to; the remaining arguments go to rest. Nothing is printed here: usage text gathers in
 * out, error messages and the option list in err.
 */
#include "cmdline.h"

#include <array>

#include "base/text.h"
#include "defaults.h"
#include "version.h"

namespace {

struct Flag {
  std::string_view name;
  std::string_view usage;
  bool CommandLine::*value;
};

const std::array<Flag, 2> kFlags = {{
    {"t",
     "Set the window title to 'Skerrivane'. Can be used in a GUI environment, however not all "
     "terminals support this feature.",
     &CommandLine::title},
    {"v", "Display version information and exit", &CommandLine::version},
}};

void Help(CommandLine& cl) {
  cl.out += "Skerrivane - a non-web browser\n\n";
  cl.out += "Syntax:   skerrivane [options] [url] \n\n";
  cl.out += "Examples: skerrivane gopher://" + std::string(kGuideHost) + "\n";
  cl.out += "          skerrivane -t \n";
  cl.out += "          skerrivane -v\n\n";
  cl.out += "Options: \n";
  for (const Flag& f : kFlags) {  // already in alphabetical order
    cl.err += "  -" + std::string(f.name) + "\t" + std::string(f.usage) + "\n";
  }
}

// The message goes in ahead of the option list. This does not end the parse, so callers must
// return right after it.
void Fail(CommandLine& cl, std::string line) {
  cl.err += line + "\n";
  Help(cl);
  cl.stop = true;
  cl.status = 2;
}

// The boolean spellings a value after "=" may take.
int ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == t) return 1;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == f) return 0;
  // Other spellings are refused, such as "yes", "tRUE" or the empty value in "-t=".
  return -1;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is an ordinary argument, not an option.
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      ++i;
      break;
    }
    std::string_view name(a);
    name.remove_prefix(a[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      Fail(cl, "bad flag syntax: " + a);
      return cl;
    }
    std::string_view value;
    bool has_value = false;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Tested before the table and without looking at the value, so "-h=false" shows the help too.
    if (name == "h" || name == "help") {
      Help(cl);
      cl.stop = true;
      cl.status = 2;
      return cl;
    }
    const Flag* flag = nullptr;
    for (const Flag& f : kFlags)
      if (f.name == name) flag = &f;
    if (!flag) {
      Fail(cl, "flag provided but not defined: -" + std::string(name));
      return cl;
    }
    int on = 1;
    if (has_value && (on = ParseBool(value)) < 0) {
      Fail(cl, "invalid boolean value " + base::Quote(value) + " for -" + std::string(name) +
                   ": parse error");
      return cl;
    }
    cl.*(flag->value) = on == 1;
  }
  cl.rest.assign(args.begin() + static_cast<long>(i), args.end());
  // Checked after the loop, so a bad option after "-v" is still reported.
  if (cl.version) {
    cl.out = VersionLine(kVersion, kBuild);
    cl.stop = true;
  }
  return cl;
}

std::string VersionLine(const std::string& version, const std::string& build) {
  return "Skerrivane " + version + " - build " + build + "\n";
}
