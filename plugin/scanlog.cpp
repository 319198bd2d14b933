#include "scanlog.h"

eScanLogDialog::eScanLogDialog() : eWindow(1) {}

eScanLogDialog::~eScanLogDialog() = default;
