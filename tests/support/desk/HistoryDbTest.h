// A fresh encrypted history database in a work folder, opened as the main
// form's connection: the ground of the history tests.
#pragma once

#include <gtest/gtest.h>

#include "WorkFolder.h"
#include "uDatebase.h"

namespace porvan::test {

class HistoryDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_.file = work_.path() / kDatabaseFileName;
        config_.password = SecretText("482957");
        DbStatus status;
        ASSERT_TRUE(CreateDatabaseFile(config_, status)) << status.detail;
        ASSERT_TRUE(initadoq(conn_, config_).ok());
    }

    znt::test::WorkFolder work_;
    DatabaseConfig config_;
    HistoryConnection conn_;
};

} // namespace porvan::test
