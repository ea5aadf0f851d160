// The history page wired to the card preview and the XML backup: resting
// on a grid row draws that row's card, and a backup of an empty history
// says so and starts nothing.
#include "HistoryWiring.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QTableView>

#include "HistoryPageWidget.h"
#include "InOutIni.h"
#include "OutFileFrm.h"
#include "ShowIDInfoFrm.h"
#include "SqlDb.h"
#include "WorkFolder.h"
#include "desk/HistoryDbTest.h"
#include "desk/DeskQtTest.h"
#include "uDatebase.h"

namespace porvan {
namespace {

namespace fs = std::filesystem;

class TestPage : public HistoryPageWidget {
public:
    using HistoryPageWidget::HistoryPageWidget;
    void notice(const std::string &t) override { notices.push_back(t); }
    std::vector<std::string> notices;
};

// Keeps the records it was asked to draw; draws nothing.
class RecordingRenderer : public CardRenderer {
public:
    int saveCardData2Bmp(const RendererRecord &record, const fs::path &) override {
        drawn.emplace_back(record.begin(), record.end());
        return 0;
    }
    int printCard(const fs::path &, int, int) override { return 0; }
    std::vector<std::string> drawn;
};

struct NoDecoder : WltDecoder {
    int getBmp(const fs::path &) override { return -1; }
};

class HistoryWiringTest : public test::HistoryDbTest {
protected:
    void SetUp() override {
        setenv(kProgramFolderEnv, work_.path().c_str(), 1);
        test::HistoryDbTest::SetUp();
    }
    void TearDown() override { unsetenv(kProgramFolderEnv); }

    void addRows(int n) {
        sql::Transaction t(conn_.db());
        HistoryRowWriter w(conn_.db());
        for (int i = 0; i < n; ++i) {
            HistoryRow row;
            row.readTime = formatDateTime(DateTime{2024, 5, 1 + i, 8, 0, 0});
            row.idNumber = "1101011990010" + std::to_string(10000 + i);
            row.name = "张伟";
            row.birth = "1990-01-01";
            row.photo = std::string(30000, 'b'); // taken as a bitmap: no decoder needed
            w.insert(row);
        }
        t.commit();
    }

    void wire(TestPage &page) {
        wireHistoryPage({&page, &page, &conn_, &config_, &decoder_, &exportForm_, &preview_});
        page.show();
        page.hooks().prepareOpen();
        page.hooks().showAllRecords();
    }

    RecordingRenderer renderer_;
    NoDecoder decoder_;
    std::int64_t nowMs_ = 100000;
    TOutFileFrm exportForm_;
    TShowIDInfoFrm preview_{renderer_, decoder_, [this] { return nowMs_; }};
};

TEST_F(HistoryWiringTest, RestingOnARowDrawsThatRowsCard) {
    addRows(5);
    TestPage page(conn_);
    wire(page);
    QWidget *vp = page.dbg_ShowInfo->viewport();
    QPointF local(20, page.dbg_ShowInfo->rowViewportPosition(2) + 2);
    QMouseEvent move(QEvent::MouseMove, local, vp->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    EXPECT_TRUE(preview_.logic().hoverPending());
    nowMs_ += kHoverDelayMs - 1;
    preview_.logic().poll();
    EXPECT_TRUE(renderer_.drawn.empty());
    nowMs_ += 1;
    preview_.logic().poll();
    ASSERT_EQ(renderer_.drawn.size(), 1u);
    EXPECT_NE(renderer_.drawn[0].find("110101199001010002"), std::string::npos);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(vp, &leave);
    EXPECT_EQ(preview_.logic().hoveredRow(), -1);
}

TEST_F(HistoryWiringTest, BackupOfAnEmptyHistoryOnlySaysSo) {
    TestPage page(conn_);
    wire(page);
    emit page.xmlBackupRequested();
    EXPECT_EQ(page.notices, std::vector<std::string>{" 当前无可导出数据!"});
    EXPECT_FALSE(fs::exists(work_.path() / kInOutIniName));
}

} // namespace
} // namespace porvan

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new porvan::test::DeskQtEnvironment("desk_history_wiring_widget_test"));
    return RUN_ALL_TESTS();
}
