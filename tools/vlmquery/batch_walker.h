// Turns the inputs of the command line into the files to query, in order:
// a FILE as given; a directory, with -r, its files and those below in the
// order of their names; a --files-from list, name by name as it is read (so
// that a list on a pipe is queried while it is still being written); on
// Windows, a wildcard pattern, its matches in the order of their names.
// What cannot be walked is reported in its place among the files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/vlmquery/options.h"

namespace vlmquery {

struct BatchVisitor {
  std::function<void(const std::string& name)> File;
  std::function<void(const std::string& name, const std::string& reason)> Failure;
  // An entry of a directory the walk does not query: a link to nothing, a
  // link loop, a link to a directory, a device, a pipe or a socket.
  std::function<void(const std::string& name, const std::string& reason)> PassedOver;
};

struct WalkRules {
  bool Recursive;
  bool ListNulSeparated;
};

void WalkInputs(const std::vector<InputSource>& inputs, const WalkRules& rules, const BatchVisitor& visitor);

}  // namespace vlmquery
