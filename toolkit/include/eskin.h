// The active skin's values.
#pragma once

#include <map>

#include "estring.h"

class eSkin {
 public:
  // The skin in force; never null.
  static eSkin* getActive();

  // The skin's integer value for name, or def when the skin has none (or not a number).
  int queryValue(const eString& name, int def) const;

  // Sets a value of this skin (the host's --skin KEY=VALUE).
  void setValue(const eString& name, const eString& value);

 private:
  std::map<std::string, std::string> m_values;
};
