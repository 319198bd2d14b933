// Everything the plug-in uses of the host's toolkit.
#pragma once

#include "edebug.h"
#include "elistbox.h"
#include "emessagebox.h"
#include "esetupwindow.h"
#include "eskin.h"
#include "estring.h"
#include "ewidget.h"
#include "ewindow.h"
#include "plugin.h"
#include "signals.h"
