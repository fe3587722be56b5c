// plugin_hooks.h - the internal routines of the library that the writemrv
// plug-in, built with the library into one module, calls besides the public
// operations.  Nothing else of the library's internals is visible to it.
// Included by the plug-in and the converter core, which shares the
// plug-in's rules (filelib/includers.txt).
#ifndef MRV_PLUGIN_HOOKS_H
#define MRV_PLUGIN_HOOKS_H

// Simple writer (simple.cpp): close the file of the static dataset without
// rewriting its header and release the dataset; nothing when there is none.
// The plug-in uses it after a failed export so no descriptor or file leaks.
void abandon_simple();

// The height in km that the simple writer stores for a pressure level in mb
// of vertical system 3: 0 for a pressure up to 1.0e-6 mb.  The plug-in asks
// it to choose the pressure system only when these heights increase.
float stored_pressure_height(float pressure);

#endif
