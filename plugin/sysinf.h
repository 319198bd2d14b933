// Placeholder: the screen is built in its own change.
#pragma once

#include <toolkit.h>

class eSysInfDialog : public eWindow {
 public:
  eSysInfDialog();
  ~eSysInfDialog() override;
};
