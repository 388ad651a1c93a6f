#pragma once
// A stand-in Quorvel server on loopback for each test of a suite:
//
//     class ReportTest : public testing::StandinTest {};
//     TEST_F(ReportTest, ...) { server.script_next("getReport", standin::Reply::error(500, "panne")); ... }
#include <gtest/gtest.h>

#include "standins/server/server.hpp"

namespace quorvel::testing {

class StandinTest : public ::testing::Test {
protected:
    standin::Server server;
};

}  // namespace quorvel::testing
