// The exported entry point of plugin_mozprofile.
#include "mozprofileplugin.h"
#include "zevpluginentry.h"

namespace {
TZEVCustomPluginApplication* CreateMozProfileApplication()
{
    return new TZEVPluginApplication;
}
} // namespace

ZEV_PLUGIN_EXPORT_L1(CreateMozProfileApplication)
