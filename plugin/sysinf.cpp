#include "sysinf.h"

eSysInfDialog::eSysInfDialog() : eWindow(1) {}

eSysInfDialog::~eSysInfDialog() = default;
