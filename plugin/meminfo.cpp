#include "meminfo.h"

eMemInfoDialog::eMemInfoDialog() : eWindow(1) {}

eMemInfoDialog::~eMemInfoDialog() = default;
