#pragma once

// A test suite that hosts the built bundles: one host session for the suite, and the hosted processors'
// preferences in a folder of the suite's own (a host builds them without a folder).

#include "PluginTestUtils.h"
#include "TestHost.h"

#include <cstdlib>
#include <memory>

namespace kestrune::plugintest
{
template <typename Base> class HostSessionSuite : public Base
{
  protected:
    static void SetUpTestSuite()
    {
        preferences = std::make_unique<TemporaryFolder>();
        setenv("KESTRUNE_PREFERENCES_FOLDER", preferences->folder.getFullPathName().toRawUTF8(), 1);
        session = kestrune::testhost::openHostSession();
    }
    static void TearDownTestSuite()
    {
        session.reset();
        unsetenv("KESTRUNE_PREFERENCES_FOLDER");
        preferences.reset();
    }

    static inline std::unique_ptr<TemporaryFolder> preferences;
    static inline std::unique_ptr<kestrune::testhost::HostSession> session;
};
} // namespace kestrune::plugintest
