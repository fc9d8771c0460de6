#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli_process.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"

namespace quellbrook::testing_support {

// A test of the command line against its own stand-in file host, with a TMPDIR of its own.
class StandInCliTest : public ::testing::Test {
protected:
    StandInCliTest() : fake_(host_) {}

    std::map<std::string, std::string> Environment() const { return {{"TMPDIR", tmp_.path()}}; }
    std::string Url(const standin::SampleShare& share) const { return fake_.shareUrl(share.fileId); }

    standin::StandInHost host_;
    standin::FakeFileHost fake_;
    TemporaryDirectory tmp_;
};

}  // namespace quellbrook::testing_support
