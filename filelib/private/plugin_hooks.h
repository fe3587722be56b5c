// plugin_hooks.h - the one internal routine of the library that the writemrv
// plug-in, built with the library into one module, calls besides the public
// operations.  Nothing else of the library's internals is visible to it.
#ifndef MRV_PLUGIN_HOOKS_H
#define MRV_PLUGIN_HOOKS_H

// Simple writer (simple.cpp): close the file of the static dataset without
// rewriting its header and release the dataset; nothing when there is none.
// The plug-in uses it after a failed export so no descriptor or file leaks.
void abandon_simple();

#endif
