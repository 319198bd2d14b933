// Placeholder: the screen is built in its own change.
#pragma once

#include <toolkit.h>

class eScanLogDialog : public eWindow {
 public:
  eScanLogDialog();
  ~eScanLogDialog() override;
};
