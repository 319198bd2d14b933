// The skin's values.
#include "eskin.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

eSkin* eSkin::getActive() {
  // Never destroyed: widgets that outlive static destruction may still ask it.
  static eSkin* const active = new eSkin;
  return active;
}

int eSkin::queryValue(const eString& name, int def) const {
  const auto it = m_values.find(name);
  if (it == m_values.end()) return def;
  const std::string& value = it->second;
  // The whole value must be a decimal number that fits an int: no blanks, no trailing text.
  if (value.empty()) return def;
  const char first = value.front();
  if (!(first == '-' || first == '+' || (first >= '0' && first <= '9'))) return def;
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (errno == ERANGE || end != value.c_str() + value.size() || end == value.c_str()) return def;
  if (number < INT_MIN || number > INT_MAX) return def;
  return static_cast<int>(number);
}

void eSkin::setValue(const eString& name, const eString& value) { m_values[name] = value; }
