// The media platform the player is written against, for builds without the
// Windows SDK: the Media Foundation subset the library uses, implemented over
// GStreamer. Names, signatures and values follow the SDK.
//
// The player's header: the platform's own layers include the declarations
// of the layer that defines each function (mf_<layer>.h), never this one.
#pragma once

#include "mf_com.h"      // attributes
#include "mf_runtime.h"  // start-up, work queue, async results, events
#include "mf_source.h"   // media types, sources
#include "mf_session.h"  // topologies, renderers, the session, services, the class factory
