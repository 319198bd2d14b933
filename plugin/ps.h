// Placeholder: the screen is built in its own change.
#pragma once

#include <toolkit.h>

class ePsDialog : public eWindow {
 public:
  ePsDialog();
  ~ePsDialog() override;
};
