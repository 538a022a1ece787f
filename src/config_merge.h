#pragma once
// Two running copies may share one configuration file. Each remembers the state it last read from
// or wrote to the file; a save then writes what is on disk with only this copy's own changes
// since then applied (options set, bookmarks added or deleted, pins added, changed or purged), so
// no copy undoes another's.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/parser.h"
#include "defaults.h"

// What the configuration file holds, as this program keeps it.
struct ConfigState {
  OptionMap options;
  std::vector<std::pair<std::string, std::string>> bookmarks;  // title and address, in order
  std::map<std::string, std::string> pins;                     // host and stored value
  bool operator==(const ConfigState&) const = default;
};

// What one copy knows of the file between saves.
struct ConfigSync {
  ConfigState seen;       // the state last read from or written to the file
  std::string kept_text;  // the text of an unreadable file already kept as a copy
};

// The state a parsed file gives, read as start-up reads it: option keys lower-cased and taken
// only when they name an option of known (configlocation never), with an allowed value, later
// lines winning; hosts lower-cased, later lines winning; bookmarks in file order.
ConfigState StateFromConfig(const config::Config& cfg, const OptionMap& known);

// disk with the changes from base to mine applied. An option mine changed takes mine's value;
// one it did not takes disk's (mine's when disk lacks it); configlocation is always mine's.
// Bookmarks mine deleted go (one occurrence each), bookmarks it added follow disk's, in mine's
// order. Pins mine added or changed take mine's value, pins it purged go.
ConfigState MergeConfig(const ConfigState& base, const ConfigState& mine, const ConfigState& disk);
