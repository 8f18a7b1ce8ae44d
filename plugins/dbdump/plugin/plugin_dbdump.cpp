// The entry point of the MySQL plug-in.
#include "zevpluginapplication.h"
#include "zevpluginentry.h"

namespace {
TZEVCustomPluginApplication* CreateMySQLPlugin() { return new TZEVPluginApplication; }
} // namespace

ZEV_PLUGIN_EXPORT_L2(CreateMySQLPlugin)
