#pragma once
// A stand-in Quorvel server on loopback for each test of a suite:
//
//     class ReportTest : public testing::StandinTest {};
//     TEST_F(ReportTest, ...) { server.script_next("getReport", standin::Reply::error(500, "panne")); ... }
#include <gtest/gtest.h>

#include "standins/server/server.hpp"

namespace quorvel::testing {

// The report that the stand-in holds under that id; null when it has none.
inline json::Json stored_report(standin::Server& server, const std::string& id) {
    return server.store().with([&](standin::Store& store) {
        auto found = store.reports.find(id);
        return found == store.reports.end() ? json::Json() : found->second;
    });
}

class StandinTest : public ::testing::Test {
protected:
    standin::Server server;
};

}  // namespace quorvel::testing
