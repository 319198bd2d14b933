#include "ps.h"

ePsDialog::ePsDialog() : eWindow(1) {}

ePsDialog::~ePsDialog() = default;
