// Placeholder: the screen is built in its own change.
#pragma once

#include <toolkit.h>

class eMemInfoDialog : public eWindow {
 public:
  eMemInfoDialog();
  ~eMemInfoDialog() override;
};
