// A fresh encrypted history database in a work folder, opened as the main
// form's connection: the ground of the history tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "HistoryWorker.h"
#include "SqlDb.h"
#include "WorkFolder.h"
#include "uDatebase.h"

namespace porvan::test {

// The search bound runs on the wall clock: on a loaded machine a search of
// a few rows, with the worker's connection opening before it, can pass it.
// Tests that do not hold the bound itself give their pages this one.
inline constexpr std::chrono::milliseconds kUnhurriedSearchLimit = std::chrono::minutes(5);

class HistoryDbTest : public ::testing::Test {
protected:
    HistoryDbTest() {
        config_.file = work_.path() / kDatabaseFileName;
        config_.password = SecretText("482957");
    }
    void SetUp() override {
        DbStatus status;
        ASSERT_TRUE(CreateDatabaseFile(config_, status)) << status.detail;
        ASSERT_TRUE(initadoq(conn_, config_).ok());
    }

    // A row committed by another program (the XML import) through a
    // connection of its own.
    void importRow(const std::string &name = "导入") {
        sql::Database other = sql::Database::open(config_.file, sql::OpenMode::ReadWrite, &config_.password);
        other.run("INSERT INTO ReadHistory(读卡时间, 身份证号码, 姓名) VALUES(?, ?, ?)", "2024-06-01 08:00:00",
                  "110101199001019999", name);
    }
    // n rows without photos, their ID numbers 1 to n, their name the SQL
    // expression nameSql over that number x.
    void addBareRows(int n, const std::string &nameSql) {
        conn_.db().exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                        std::to_string(n) +
                        ") INSERT INTO ReadHistory(读卡时间, 身份证号码, 姓名) SELECT '2024-05-01 10:00:00', x, " +
                        nameSql + " FROM n");
    }

    // The history page's worker over the file, made on first use (it opens
    // its connection once the file exists).
    HistoryWorker &worker() {
        if (!worker_) worker_.emplace(config_);
        return *worker_;
    }

    znt::test::WorkFolder work_;
    DatabaseConfig config_;
    HistoryConnection conn_;
    std::optional<HistoryWorker> worker_; // goes before the connection and the folder
};

} // namespace porvan::test
