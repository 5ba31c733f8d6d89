// Tests of SIP lines through the telephony service: a fresh wave registry and service with
// the SIP line type, and the recording telephony application of the test support, shut
// down at the end. Tests that run in real time call useRealTime() before SetUp().
#pragma once

#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sip/sip_provider.h"
#include "foundation/tapi/tapi.h"
#include "foundation/wave/device.h"
#include "line_client.h"

#include <gtest/gtest.h>

namespace rvx::test::sip {

class SipServiceTest : public ::testing::Test, public LineClient {
protected:
    void SetUp() override {
        wave::resetDevices();
        tapi::resetService();
        tapi::sip::registerSipProvider();
    }
    void TearDown() override {
        if (app) tapi::lineShutdown(app);
        app = 0;
        tapi::resetService();
        core::Scheduler::instance().processPending();
    }
};

}  // namespace rvx::test::sip
