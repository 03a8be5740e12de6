// Every ONVIF test program ends as the host does with UnInit: the plug-in's
// loops and short jobs are stopped and their threads joined before exit, so
// none is still inside the library (or OpenSSL) while exit handlers run.
#include <gtest/gtest.h>

#include "plugin/onvif_core.h"

namespace {

class JoinPluginLoops : public ::testing::Environment {
 public:
  void TearDown() override { onvif::OnvifStopLoops(); }
};

::testing::Environment *const kJoin = ::testing::AddGlobalTestEnvironment(new JoinPluginLoops);

}  // namespace
